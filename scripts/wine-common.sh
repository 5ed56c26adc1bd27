# shellcheck shell=bash disable=SC2034  # (the names are for the scripts that source this)
# Sourced by the scripts that run Windows programs under wine: where wine is, and `tries`.
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# tries N COMMAND...: runs COMMAND until it succeeds, N times at most. Under wine a program now and
# then does not start at all (status 1, nothing printed); a real failure fails each time.
tries() {
  local most=$1 try
  shift
  for try in $(seq 1 "$most"); do
    if "$@"; then return 0; fi
    if [ "$try" != "$most" ]; then echo "(tried again under wine: $*)" >&2; fi
  done
  return 1
}
