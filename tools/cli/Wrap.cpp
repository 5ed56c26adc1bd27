/*
 * Splits a line greedily. Each pass cuts at the last blank within the width and drops the blanks
 * on both sides of the cut. When the first word alone is too long, it cuts hard at the width.
 */
#include "Wrap.h"

namespace kve::cli {

std::vector<std::string> WrapLine(const std::string& line, size_t width) {
    std::vector<std::string> lines;
    std::string rest = line;
    while (width > 0 && rest.size() > width) {
        size_t cut = rest.rfind(' ', width);
        size_t next = cut;
        // This also catches a blank that lies only in leading blanks: for "  abcdef" at width 4,
        // the blank at 1 comes before the first word at 2, so the cut is hard and gives "  ab"
        // then "cdef".
        if (cut == std::string::npos || rest.find_first_not_of(' ') >= cut) {
            cut = next = width;  // one word longer than the width: broken where it must be
        } else {
            while (cut > 0 && rest[cut - 1] == ' ') --cut;
            while (next < rest.size() && rest[next] == ' ') ++next;
        }
        lines.push_back(rest.substr(0, cut));
        rest.erase(0, next);
    }
    lines.push_back(rest);
    return lines;
}

}  // namespace kve::cli
