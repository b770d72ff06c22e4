# Sourced by the scripts that take one optional flag.
#
#   one_flag VARIABLE FLAG WITHOUT WITH USAGE "$@"
#
# sets VARIABLE to WITH when the first argument is FLAG and to WITHOUT when there is none;
# any other argument prints USAGE and ends the script with status 2.
one_flag() {
  local variable=$1 flag=$2 without=$3 with=$4 usage=$5
  shift 5
  case "${1:-}" in
    "") printf -v "$variable" %s "$without" ;;
    "$flag") printf -v "$variable" %s "$with" ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
}
