# Sourced by the scripts that run the Linux build beside another host's:
# own_tmp_in DIR sets the array own_tmp to the command prefix that runs a
# program with DIR/tmp as its /tmp, where it keeps dosemu2's lock roots, in
# a mount namespace of its own where one can be had (the superuser), so
# that no run leaves a root in the machine's /tmp, nor meets one there;
# elsewhere own_tmp is empty and the machine's /tmp is used. A checkout
# under /tmp stays where it is under the other /tmp: the programs run from
# its build trees, and what they preload.
own_tmp_in() {
  local dir=$1 real keep=
  mkdir -p "$dir/tmp"
  chmod 1777 "$dir/tmp"
  real=$(cd "$dir" && pwd -P)
  case $real/ in
    /tmp/?*/*) keep=${real#/tmp/}; keep=${keep%%/*} ;;
  esac
  [[ -z $keep ]] || mkdir -p "$dir/tmp/$keep"
  own_tmp=()
  if unshare -m true 2>/dev/null; then
    own_tmp=(unshare -m sh -c
      'mount --make-rprivate / &&
         { [ -z "$1" ] || mount --bind "/tmp/$1" "$0/$1"; } &&
         mount --rbind "$0" /tmp && shift && exec "$@"'
      "$real/tmp" "$keep")
  fi
}
