#!/usr/bin/env bash
# CGI program of the console: the machine's time zones by their usual names
# (those of zone1970.tab, and UTC), each with its POSIX TZ text, which is the
# last line of the zone's file under /usr/share/zoneinfo (TZDIR when set):
#   {"zones":[{"name":"Europe/Berlin","posixTz":"CET-1CEST,M3.5.0,M10.5.0/3"},...]}
# A zone whose file has no such line (an old file format) is left out; with
# no zone files the list is empty. It reads only and ignores the request.
set -uo pipefail

dir=${TZDIR:-/usr/share/zoneinfo}
table=$dir/zone1970.tab
[[ -r $table ]] || table=$dir/zone.tab

printf 'Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n\r\n'
cd -- "$dir" 2>/dev/null || { printf '{"zones":[]}\n'; exit 0; }
{
  echo UTC
  [[ -r $table ]] && awk '!/^#/ && NF >= 3 { print $3 }' "$table"
} | LC_ALL=C sort -u | while IFS= read -r name; do
  # Only plain names of files below the folder.
  [[ $name =~ ^[A-Za-z0-9_+-]+(/[A-Za-z0-9_+-]+)*$ && -f $name && -r $name ]] && printf '%s\0' "$name"
done | xargs -0 -r awk '
  function emit() {
    if (file != "" && last ~ /^[!-~]+$/ && last !~ /["\\]/) {
      printf "%s{\"name\":\"%s\",\"posixTz\":\"%s\"}", (count++ ? "," : ""), file, last
    }
  }
  BEGIN { printf "{\"zones\":[" }
  FNR == 1 { emit(); file = FILENAME; last = "" }
  { if ($0 != "") last = $0 }
  END { emit(); printf "]}\n" }
'
