#!/usr/bin/env bash
# CGI program of the console: the appliance's registered targets of each
# kind and the snapshot limit that a retention policy of that kind must keep
# to, and the appliance's time zone, as one JSON object:
#   {"Share":{"limit":N,"targets":[NAME...]},"Lun":{...},"Volume":{...},
#    "timeZone":ZONE}
# ZONE is TZ when it is set and not empty, else the name under
# /usr/share/zoneinfo/ that /etc/localtime links to, else "UTC".
# It reads only; it takes no parameters and ignores the request. The web
# server passes QUMO_ROOT (the state root) and QUMO_APPLIANCE_TOOL (the
# appliance's management tool).
set -uo pipefail

fail() {
  printf 'Status: 500 Internal Server Error\r\nContent-Type: application/json; charset=utf-8\r\n\r\n'
  printf '{"error":"%s"}\n' "$1"
  exit 0
}

tool=${QUMO_APPLIANCE_TOOL:-}
[[ -n $tool && -x $tool && -n ${QUMO_ROOT:-} ]] || fail "the registry program is not configured"

lists=$(
  for kind in Share Lun Volume; do
    "$tool" target list "$kind" | sed "s/^/$kind /" || exit 1
  done
) || fail "the target registry cannot be read"
limits=$("$tool" limits show) || fail "the snapshot limits cannot be read"

# The policy limit of a shared folder is the shared-folder snapshot maximum;
# those of LUNs and volumes are keys of /etc.defaults/qumoinfo.conf (the
# digits the value begins with; 256 when the key is missing or empty).
zone=${TZ:-}
if [[ -z $zone ]]; then
  link=$(readlink /etc/localtime 2>/dev/null) || link=''
  case $link in
    */zoneinfo/?*) zone=${link##*/zoneinfo/} ;;
    *) zone=UTC ;;
  esac
fi
export QUMO_ZONE=$zone

conf=$QUMO_ROOT/etc.defaults/qumoinfo.conf
[[ -e $conf ]] || conf=/dev/null

awk -v limits="$limits" -v conf="$conf" '
  function json(s,    out, i, c) {
    out = ""
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      if (c == "\\" || c == "\"") out = out "\\" c
      else if (c in control) out = out control[c]
      else out = out c
    }
    return "\"" out "\""
  }
  function conf_limit(key,    line, value, sign, digits) {
    value = ""
    found = 0
    while ((getline line < conf) > 0) {
      if (index(line, key "=") == 1) { value = substr(line, length(key) + 2); found = 1; break }
    }
    close(conf)
    sub(/\r$/, "", value)
    if (!found || value == "") return 256
    value = substr(value, 1, 63)
    sub(/^[ \t\n\v\f\r]+/, "", value)
    sign = 1
    if (substr(value, 1, 1) == "-") { sign = -1; value = substr(value, 2) }
    else if (substr(value, 1, 1) == "+") value = substr(value, 2)
    if (!match(value, /^[0-9]+/)) return 0
    digits = substr(value, 1, RLENGTH)
    sub(/^0+/, "", digits)
    return (sign < 0 && digits != "" ? "-" : "") (digits == "" ? "0" : digits)
  }
  BEGIN {
    for (i = 1; i < 32; i++) control[sprintf("%c", i)] = sprintf("\\u%04x", i)
    n = split(limits, rows, "\n")
    for (i = 1; i <= n; i++) {
      split(rows[i], f, " ")
      if (f[1] == "Share") limit["Share"] = f[2] + 0
    }
    limit["Lun"] = conf_limit("max_snapshot_per_lun")
    limit["Volume"] = conf_limit("max_snapshots_per_volume")
  }
  $0 == "" { next }
  {
    kind = substr($0, 1, index($0, " ") - 1)
    name = substr($0, index($0, " ") + 1)
    entry = (count[kind]++ ? "," : "") json(name)
    names[kind] = names[kind] entry
  }
  END {
    printf "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n\r\n"
    printf "{"
    split("Share Lun Volume", kinds, " ")
    for (k = 1; k <= 3; k++) {
      kind = kinds[k]
      printf "%s\"%s\":{\"limit\":%s,\"targets\":[%s]}", (k > 1 ? "," : ""), kind,
        (kind in limit ? limit[kind] : "null"), names[kind]
    }
    printf ",\"timeZone\":%s}\n", json(ENVIRON["QUMO_ZONE"])
  }
' <<<"$lists"
