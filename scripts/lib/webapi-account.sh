# shellcheck shell=bash
# Sourced by the scripts that serve or test as root. The host program
# lowers its ids to QUMO_WEBAPI_USER, by default qumo-webapi: a system
# account of its own, so that no other account's process may signal a
# request's processes. The Debian package makes it with systemd-sysusers
# (cmake/debian/qumo-standin/sysusers.conf); a checkout makes it here, with
# the same fields.

qumo_webapi_account() {
  echo "${QUMO_WEBAPI_USER:-qumo-webapi}"
}

# qumo_make_webapi_account WHO: as root, makes the account qumo-webapi when
# it is missing, saying so on standard error as WHO. An account the user
# named in QUMO_WEBAPI_USER is theirs to make; the host names it when it is
# missing.
qumo_make_webapi_account() {
  local who=$1
  [[ $(id -u) -eq 0 && $(qumo_webapi_account) == qumo-webapi ]] || return 0
  getent passwd qumo-webapi >/dev/null && return 0
  echo "$who: making the system account qumo-webapi, which the web API runs as" >&2
  useradd --system --user-group --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin --comment "QUMO web API" qumo-webapi ||
    { echo "$who: could not make the account qumo-webapi (useradd failed)" >&2; return 1; }
}
