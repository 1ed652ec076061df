# Sourced by the scripts that run the tests. Some tests run the programs
# wholly as QUMO_WEBAPI_USER (default qumo-webapi), to see them without root
# ids, so that account must be able to reach the build tree. (Serving does
# not need it: the host loads the plug-in before it lowers its ids.)
source "$(dirname "${BASH_SOURCE[0]}")/webapi-account.sh"

# True unless running as root and that account cannot enter DIR.
qumo_host_can_enter() {
  [[ $(id -u) -ne 0 ]] || runuser -u "$(qumo_webapi_account)" -- test -x "$1"
}

# qumo_build_dir REPO NAME [DIR]: $QUMO_BUILD_DIR when set and no DIR is
# given; else DIR (default REPO/build) when the host's account can enter
# REPO; else /var/tmp/qumo-NAME-build-TAG, with a note on standard error.
# TAG names REPO, so that clones in different places never share a build
# directory (CMake refuses one configured for another source tree).
qumo_build_dir() {
  local repo=$1 name=$2 inside=${3:-} tag
  if [[ -z $inside && -n ${QUMO_BUILD_DIR:-} ]]; then
    echo "$QUMO_BUILD_DIR"
  elif qumo_host_can_enter "$repo"; then
    echo "${inside:-$repo/build}"
  else
    tag=$(printf '%s' "$repo" | sha256sum | cut -c1-12)
    echo "$name: $(qumo_webapi_account) cannot enter $repo; building in /var/tmp/qumo-$name-build-$tag" >&2
    echo "/var/tmp/qumo-$name-build-$tag"
  fi
}
