#pragma once
// The median of a run's samples (the mean of the middle two for an even count; 0 for none).
#include <algorithm>
#include <vector>

namespace kvebench {

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace kvebench
