#!/usr/bin/env bash
# The Debian packages on a real system: builds them (scripts/package), checks
# them with lintian, installs the viewer package alone as apt would and runs
# the viewer as an ordinary user on a private X server until its window shows,
# then removes and purges it; installs the companion package alone (with its
# dependencies, without the stand-ins), runs the installed program as an
# ordinary user to the secure state against the cloud service and broker
# plug-in taken from the server package, upgrades it over a running host
# service, installs the stand-ins package beside it, and removes and purges
# both again; then installs the server package alone, runs its set-up twice
# and with --renew, checks the units with systemd-analyze and starts each
# server as its unit does (its ExecStart, as its user), sees them answer and
# the relay register with the router, and removes and purges it, service
# user included. Needs root (it installs packages and adds users): run as
# anyone else it says so and skips.
#
#   tests/package/package_test.sh                     build the packages, then test
#   tests/package/package_test.sh DEB DEB DEB DEB     test these four packages
#
# The machine is left as it was, also when a check fails: it refuses to run
# where any of the packages is known to dpkg already; it purges only the packages
# its own installs added; /etc/zentriremotelite, /var/lib/zentriremotelite and
# the server package's folders, when they exist beforehand, are kept aside (in a folder below /var/tmp it
# names) and put back at the end. No process, user or folder of its own
# stays behind. Every check prints one line; the first failure ends the test
# with exit code 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: skipped: it installs packages and adds a user, which needs root"
  exit 0
fi

user=zrpkgtest
program_dir=/opt/zentriremotelite
server_user=zr-server
server_etc=/etc/zentriremotelite-server
server_state=/var/lib/zentriremotelite-server
machine_dirs=(/etc/zentriremotelite /var/lib/zentriremotelite "$server_etc" "$server_state")
our_packages=(zentriremotelite-standins zentriremotelite zentriremotelite-viewer zentriremotelite-server)
work=
backup=
created_user=0
pids=()
added_packages=()  # what the test's own installs added to the machine

say() { echo "package test: $*"; }
fail() {
  echo "package test: FAILED: $*" >&2
  exit 1
}
check() {  # check <what> <command...>
  local what=$1
  shift
  if "$@"; then say "ok: $what"; else fail "$what"; fi
}
wait_for() {  # wait_for <seconds> <command...>
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
. "$(dirname "$0")/../../scripts/lib/loopback.sh"  # port_open, free_loopback_address
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# present <package>: dpkg has files or configuration of it (any state but
# "not installed").
present() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) || return 1
  [ -n "$status" ] && [ "${status:1:1}" != n ]
}
present_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk 'substr($1, 2, 1) != "n" { print $2 }' | sort
}
# install_packages <apt-get install arguments...>: installs as apt does and
# remembers which packages that added, so the end purges those and no other.
install_packages() {
  local before code=0
  before=$(present_packages)
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=120 "$@" \
    >"$work/apt.log" 2>&1 || code=$?
  mapfile -t -O "${#added_packages[@]}" added_packages < <(comm -13 <(echo "$before") <(present_packages))
  [ "$code" -eq 0 ] || { tail -n 20 "$work/apt.log" >&2; return 1; }
}
# running <pid>: the process exists and has not ended (a zombie has).
running() { [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

stop_pid() {  # SIGTERM, then SIGKILL after 10 s
  local pid=$1
  # Only a process: "0" or "" (a service record without a pid) would signal
  # the test's own process group.
  [[ "$pid" =~ ^[1-9][0-9]*$ ]] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
# stop_pids <pid>...: stops them and forgets them, so the end does not signal
# a pid that another process may have taken since.
stop_pids() {
  local pid kept=() p
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    stop_pid "$pid"
    kept=()
    for p in "${pids[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
    pids=("${kept[@]}")
  done
}

# Puts the machine back as it was: purges what the test's installs added
# (the packages and whatever dependencies apt brought), then moves the
# folders kept aside back. Safe to call twice.
restore_machine() {
  local dir package purge=()
  while read -r package; do
    present "$package" && purge+=("$package")
  done < <(printf '%s\n' "${our_packages[@]}" "${added_packages[@]}" | sort -u)
  if [ ${#purge[@]} -gt 0 ]; then
    dpkg -P "${purge[@]}" >/dev/null 2>&1 || echo "package test: could not purge ${purge[*]}" >&2
  fi
  added_packages=()
  [ -n "$backup" ] || return 0
  for dir in "${machine_dirs[@]}"; do
    if [ -e "$backup$dir" ]; then
      rm -rf "$dir"
      mv "$backup$dir" "$dir" || echo "package test: $dir could not be put back; it is in $backup$dir" >&2
    fi
  done
  find "$backup" -depth -type d -empty -delete 2>/dev/null
  [ ! -e "$backup" ] || echo "package test: $backup still holds files of this machine" >&2
  backup=
}

cleanup() {
  local code=$?
  set +e
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
  restore_machine
  [ "$created_user" -eq 1 ] && { userdel "$user" >/dev/null 2>&1 || echo "package test: user $user could not be removed" >&2; }
  [ -n "$work" ] && rm -rf "$work"
  exit "$code"
}

# ---- the machine as it was ---------------------------------------------------

# The test installs and purges its own builds of the packages: an installed
# (or removed but not purged) one would be lost, so it stops here instead.
for package in "${our_packages[@]}"; do
  present "$package" && fail "$package is on this machine (dpkg status \"$(dpkg-query -W -f='${Status}' "$package")\"); the test would replace and purge it: purge it first or test on another machine"
done
[ -e "$program_dir" ] && fail "$program_dir exists without the package; not touching it"
# Purging the server package removes its service user.
getent passwd "$server_user" >/dev/null && fail "user $server_user exists without the server package; not touching it"
packages_before=$(present_packages)
trap cleanup EXIT
# A test ended by a signal puts the machine back too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
work=$(mktemp -d /tmp/zr-package-XXXXXX)
chmod 755 "$work"
# An administrator's settings (or what an earlier install left) go aside for
# the test and come back at the end. /var/tmp outlives a reboot.
for dir in "${machine_dirs[@]}"; do
  [ -e "$dir" ] || continue
  [ -n "$backup" ] || backup=$(mktemp -d /var/tmp/zr-package-test-XXXXXX)
  mkdir -p "$backup$(dirname "$dir")"
  mv "$dir" "$backup$dir"
  say "note: $dir is kept in $backup$dir while the test runs"
done

# ---- the packages ------------------------------------------------------------

if [ $# -eq 4 ]; then
  debs=("$1" "$2" "$3" "$4")
else
  say "building the packages"
  mapfile -t debs < <(bash "$root/scripts/package" | grep '\.deb$')
fi
[ ${#debs[@]} -eq 4 ] || fail "expected four packages, got: ${debs[*]:-none}"
companion_deb=$(printf '%s\n' "${debs[@]}" | grep '/zentriremotelite_' || true)
viewer_deb=$(printf '%s\n' "${debs[@]}" | grep '/zentriremotelite-viewer_' || true)
server_deb=$(printf '%s\n' "${debs[@]}" | grep '/zentriremotelite-server_' || true)
standins_deb=$(printf '%s\n' "${debs[@]}" | grep '/zentriremotelite-standins_' || true)
if [ -z "$companion_deb" ] || [ -z "$viewer_deb" ] || [ -z "$server_deb" ] || [ -z "$standins_deb" ]; then
  fail "expected the companion, viewer, server and stand-ins packages, got: ${debs[*]}"
fi

check "lintian finds no error in any package" lintian --fail-on error "${debs[@]}"

# dpkg-deb's listing, kept whole so a grep that stops early breaks no pipe.
companion_list=$(dpkg-deb --fsys-tarfile "$companion_deb" | tar -tvf -)
standins_list=$(dpkg-deb --fsys-tarfile "$standins_deb" | tar -tvf -)
server_list=$(dpkg-deb --fsys-tarfile "$server_deb" | tar -tvf -)
viewer_list=$(dpkg-deb --fsys-tarfile "$viewer_deb" | tar -tvf -)
lists() {  # lists <listing> <extended regex>...: every regex matches a line
  local listing=$1 pattern
  shift
  for pattern in "$@"; do grep -Eq "$pattern" <<<"$listing" || { echo "missing: $pattern" >&2; return 1; }; done
}
check "the companion package holds the program, the library and the marker" lists "$companion_list" \
  ' \./opt/zentriremotelite/ZentriRemoteLite$' ' \./opt/zentriremotelite/libZentriRemote_Host_Core\.so$' \
  ' \./opt/zentriremotelite/INSTALLED$'
check "the launcher is an absolute link to the program" lists "$companion_list" \
  '^l.* \./usr/bin/zentriremotelite -> /opt/zentriremotelite/ZentriRemoteLite$'
check "the menu entry, the manual page and the machine's settings" lists "$companion_list" \
  ' \./usr/share/applications/zentriremotelite\.desktop$' ' \./usr/share/man/man1/zentriremotelite\.1\.gz$' \
  '^-rw-r--r-- .* \./etc/zentriremotelite/setting\.cfg$'
check "icons at every size and scalable" lists "$companion_list" \
  $(for s in 16 22 24 32 48 64 128 256; do echo "/icons/hicolor/${s}x${s}/apps/zentriremotelite\.png$"; done) \
  '/icons/hicolor/scalable/apps/zentriremotelite\.svg$'
# Without a host service the program shows its start-up error box, so the
# companion carries one; the stand-ins package, which the companion does not
# depend on, only what stands in for other machines.
check "the companion package holds the host service" lists "$companion_list" \
  ' \./opt/zentriremotelite/ZentriRemoteLite_Host_Service$'
# The real service, not the stand-in the tests keep: only the real one starts
# desktop agents, and says so when it finds none. (grep reads to the end: one
# that stopped early would break the pipe.)
check "the companion's host service is the real one" eval 'dpkg-deb --fsys-tarfile "$companion_deb" |
  tar -xOf - ./opt/zentriremotelite/ZentriRemoteLite_Host_Service |
  grep -aF "beside the service: sessions carry no desktop" >/dev/null'
check "the stand-ins package holds the controller and neither the servers nor a host service" \
  eval 'lists "$standins_list" " \./opt/zentriremotelite/zr-controller$" &&
        ! grep -Eq "ZentriRemoteLite_Host_Service|zr-cloud|zr_broker_p2p" <<<"$standins_list"'
companion_version=$(dpkg-deb -f "$companion_deb" Version)
standins_depends=$(dpkg-deb -f "$standins_deb" Depends)
check "the stand-ins depend on the companion of the same version and no longer on mosquitto" \
  eval '[[ "$standins_depends" == *"zentriremotelite (= $companion_version)"* ]] &&
        ! grep -Eq "(^|[ ,])mosquitto([ ,(]|\$)" <<<"$standins_depends"'

# The servers: programs, set-up, units and configuration; the files that
# will hold secrets ship without any.
check "the server package holds the servers, the set-up, the plug-in, the units and the manual page" lists "$server_list" \
  '^-rwxr-xr-x .* \./usr/sbin/zr-cloud$' '^-rwxr-xr-x .* \./usr/sbin/zr-router$' '^-rwxr-xr-x .* \./usr/sbin/zr-relay$' \
  '^-rwxr-xr-x .* \./usr/sbin/zentriremotelite-server-setup$' ' \./usr/lib/zentriremotelite-server/zr_broker_p2p\.so$' \
  '^-rw-r--r-- .* \./lib/systemd/system/zr-cloud\.service$' '^-rw-r--r-- .* \./lib/systemd/system/zr-router\.service$' \
  '^-rw-r--r-- .* \./lib/systemd/system/zr-relay\.service$' \
  ' \./usr/share/man/man8/zentriremotelite-server-setup\.8\.gz$' \
  '^l.* \./usr/share/man/man8/zr-cloud\.8\.gz -> zentriremotelite-server-setup\.8\.gz$' \
  ' \./etc/mosquitto/conf\.d/zentriremotelite\.conf\.example$' ' \./etc/zentriremotelite-server/setup\.conf$'
check "the server package's configuration ships without a secret" \
  eval 'for f in router relay; do dpkg-deb --fsys-tarfile "$server_deb" | tar -xOf - ./etc/zentriremotelite-server/$f.json |
          jq -e "[.. | .secret? | select(. != null)] | length > 0 and all(. == \"\")" >/dev/null || exit 1; done'
server_relations=$(for field in Pre-Depends Depends Recommends; do dpkg-deb -f "$server_deb" "$field"; done)
check "the server package needs neither the companion nor the viewer, and recommends mosquitto" \
  eval '! grep -Eq "zentriremotelite" <<<"$server_relations" && grep -Eq "(^|[ ,])mosquitto([ ,(]|\$)" <<<"$server_relations" &&
        [[ "$server_relations" == *libssl3* ]]'
check "the companion and the viewer hold nothing of the servers" \
  eval '! grep -Eq "zr-cloud|zr-router|zr-relay|zr_broker_p2p" <<<"$companion_list$viewer_list"'
# The host service's own libraries (video encoding, screen capture and keys)
# among them show it was looked at too.
companion_depends=$(dpkg-deb -f "$companion_deb" Depends)
check "the companion's dependencies were computed from its binaries and the host service's" \
  eval '[[ "$companion_depends" == *libqt6core6*libstdc++6* ]] && lists "$(tr , "\n" <<<"$companion_depends")" \
          "^ ?libvpx[0-9]" "^ ?libyuv0" "^ ?libbotan-2-" "^ ?libxcb-xtest0" "^ ?libxkbcommon-x11-0"'
manual_title=$(dpkg-deb --fsys-tarfile "$companion_deb" | tar -xOf - ./usr/share/man/man1/zentriremotelite.1.gz | gzip -dc |
  sed -n '/^\.TH /p')
check "the manual page names the version of the package" \
  eval '[[ "$manual_title" == *"\"ZentriRemote Lite ${companion_version%-*}\""* ]]'

# The viewer: a program on the PATH with its menu entry, icons and manual
# page, and nothing of the companion's.
check "the viewer package holds the program, the menu entry, the manual page and the documents" lists "$viewer_list" \
  '^-rwxr-xr-x .* \./usr/bin/zr-viewer$' ' \./usr/share/applications/zr-viewer\.desktop$' \
  ' \./usr/share/man/man1/zr-viewer\.1\.gz$' ' \./usr/share/doc/zentriremotelite-viewer/copyright$' \
  ' \./usr/share/doc/zentriremotelite-viewer/changelog\.Debian\.gz$'
check "the viewer's icons at every size and scalable" lists "$viewer_list" \
  $(for s in 16 22 24 32 48 64 128 256; do echo "/icons/hicolor/${s}x${s}/apps/zr-viewer\.png$"; done) \
  '/icons/hicolor/scalable/apps/zr-viewer\.svg$'
check "the viewer package holds nothing in the companion's program folder and no icon of the companion" \
  eval '! grep -Eq "/opt/|zentriremotelite\.(png|svg|desktop)" <<<"$viewer_list"'
check "the companion package holds nothing of the viewer" eval '! grep -q "zr-viewer" <<<"$companion_list"'
viewer_relations=$(for field in Pre-Depends Depends Recommends; do dpkg-deb -f "$viewer_deb" "$field"; done)
check "the viewer depends on Qt from its binary and not on the companion" \
  eval '[[ "$viewer_relations" == *libqt6widgets6* ]] && ! grep -Eq "(^|[ ,])zentriremotelite([ ,(]|\$)" <<<"$viewer_relations"'
viewer_version=$(dpkg-deb -f "$viewer_deb" Version)
viewer_manual_title=$(dpkg-deb --fsys-tarfile "$viewer_deb" | tar -xOf - ./usr/share/man/man1/zr-viewer.1.gz | gzip -dc |
  sed -n '/^\.TH /p')
check "the viewer's manual page names the version of the package" \
  eval '[[ "$viewer_manual_title" == *"\"ZentriRemote Lite ${viewer_version%-*}\""* ]]'

# ---- an ordinary user --------------------------------------------------------

if ! id "$user" >/dev/null 2>&1; then
  useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  created_user=1
fi
home=$work/home
mkdir -p "$home/runtime"
chown -R "$user:" "$home"
chmod 700 "$home" "$home/runtime"

# "${as_user[@]}" <command...>: the command as the test user, with a clean
# environment as a desktop session would give it (no XDG variables besides
# the runtime folder). setpriv and env replace themselves with the command,
# so $! of a background call is the command's own pid.
as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --
  env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin LANG=C.UTF-8
  XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen)
state=$home/.local/state/zentriremotelite
config=$home/.config/zentriremotelite
# console_answers: the user's host service takes a connection on its console
# socket (a socket left behind refuses it). perl is on every Debian system.
console_answers() {
  "${as_user[@]}" perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Peer => $ARGV[0]) or exit 1' \
    "$state/run/kelpa.ipc_console"
}

# ---- the viewer alone ---------------------------------------------------------

# The computer that helps needs the viewer and nothing else: apt installs it
# without the companion.
say "installing the viewer package alone with apt-get"
install_packages "$(realpath "$viewer_deb")" || fail "apt-get install of the viewer package"
[ ${#added_packages[@]} -gt 1 ] && say "note: apt added ${added_packages[*]}"
check "the viewer is installed and the companion is not" \
  eval 'installed zentriremotelite-viewer && ! present zentriremotelite && ! present zentriremotelite-standins'
viewer_files=$(dpkg-query -L zentriremotelite-viewer)
if command -v desktop-file-validate >/dev/null; then
  check "the viewer's menu entry is valid" desktop-file-validate /usr/share/applications/zr-viewer.desktop
fi
check "the viewer's menu entry starts the installed program with its icon" \
  eval 'grep -qx "Exec=zr-viewer" /usr/share/applications/zr-viewer.desktop &&
        grep -qx "Icon=zr-viewer" /usr/share/applications/zr-viewer.desktop && [ -x /usr/bin/zr-viewer ]'
check "zr-viewer --help runs as $user and names its options" \
  eval '"${as_user[@]}" zr-viewer --help 2>&1 | grep -qF -- "--config-dir"'
check "zr-viewer --version names the version of the package" \
  eval '"${as_user[@]}" zr-viewer --version 2>&1 | grep -qF "zr-viewer ${viewer_version%-*}"'

# A private X server: Xvfb takes the first free display and names it on
# the descriptor -displayfd gives it.
: >"$work/xvfb.display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/xvfb.display" 2>"$work/xvfb.log" &
xvfb_pid=$!
pids+=("$xvfb_pid")
check "a private X server starts" wait_for 20 grep -Eq '^[0-9]+$' "$work/xvfb.display"
display=:$(head -n 1 "$work/xvfb.display")
say "starting /usr/bin/zr-viewer as $user on $display"
"${as_user[@]}" QT_QPA_PLATFORM=xcb DISPLAY="$display" zr-viewer >"$home/viewer.out" 2>&1 &
viewer_pid=$!
pids+=("$viewer_pid")
# Its own window (by the pid the window carries), shown, with its title.
viewer_window() {
  DISPLAY=$display xdotool search --onlyvisible --pid "$viewer_pid" --name "ZentriRemote Lite Viewer"
}
check "the viewer's window shows on the X server" wait_for 60 viewer_window
check "the viewer keeps running" running "$viewer_pid"
check "the viewer's settings folder is the user's alone" \
  eval '[ "$(stat -c %a:%U "$home/.config/ZentriRemoteLite-viewer")" = "700:$user" ]'
stop_pids "$viewer_pid" "$xvfb_pid"

dpkg -r zentriremotelite-viewer >/dev/null 2>&1
check "removing the viewer takes the program, the menu entry, the icons and the manual page" \
  eval '[ ! -e /usr/bin/zr-viewer ] && [ ! -e /usr/share/applications/zr-viewer.desktop ] &&
        [ ! -e /usr/share/man/man1/zr-viewer.1.gz ] && [ -z "$(find /usr/share/icons/hicolor -name "zr-viewer.*")" ]'
dpkg -P zentriremotelite-viewer >/dev/null 2>&1
# Folders it shared with other packages stay; no file of its own does.
viewer_leftovers() {
  local path
  while read -r path; do
    [ -n "$path" ] && [ ! -d "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; } && echo "$path"
  done <<<"$viewer_files"
  [ ! -e /usr/share/doc/zentriremotelite-viewer ] || echo /usr/share/doc/zentriremotelite-viewer
}
check "purging the viewer leaves none of its files" eval '! present zentriremotelite-viewer && [ -z "$(viewer_leftovers)" ]'

# ---- install the companion alone ---------------------------------------------

# As apt installs it: the package and what it depends on, nothing it only
# suggests. Everything below until the stand-ins package is installed runs
# with the companion alone.
say "installing the companion package alone with apt-get"
added_before=${#added_packages[@]}
install_packages "$(realpath "$companion_deb")" || fail "apt-get install of the companion package"
[ $((${#added_packages[@]} - added_before)) -gt 1 ] && say "note: apt added ${added_packages[*]:added_before}"
check "the companion is installed and the stand-ins are not" \
  eval 'installed zentriremotelite && ! present zentriremotelite-standins'
if command -v desktop-file-validate >/dev/null; then
  check "the menu entry is valid" desktop-file-validate /usr/share/applications/zentriremotelite.desktop
fi
check "the launcher leads to the program folder" \
  eval '[ "$(readlink -f /usr/bin/zentriremotelite)" = "$program_dir/ZentriRemoteLite" ]'
check "the machine's settings file is a conffile" \
  eval 'dpkg-query -W -f="\${Conffiles}" zentriremotelite | grep -q "/etc/zentriremotelite/setting.cfg"'

# ---- the server package's cloud and broker, run by that user -------------------

# The program needs a cloud and a broker, which run on other machines: here
# they run from the server package's unpacked copy, as the test user.
dpkg-deb -x "$server_deb" "$work/server"
unpacked_server=$work/server
cloud_pid=
broker_pid=

# start_cloud_and_broker <root>: zr-cloud and mosquitto with the broker
# plug-in from the server package's files below <root>, as the test user.
start_cloud_and_broker() {
  local dir=$1 port
  stop_pids "$broker_pid" "$cloud_pid"
  "${as_user[@]}" "$dir/usr/sbin/zr-cloud" "$home/cloud" 2>>"$home/zr-cloud.log" &
  cloud_pid=$!
  pids+=("$cloud_pid")
  port=$(sed -n 's/.*"cloudPort" *: *\([0-9]*\).*/\1/p' "$home/cloud/zr-cloud.json")
  check "the cloud service from $dir serves" wait_for 20 port_open 127.0.0.1 "$port"
  sed "s|^plugin .*|plugin $dir/usr/lib/zentriremotelite-server/zr_broker_p2p.so|" "$home/mosquitto.conf.in" >"$home/mosquitto.conf"
  chown "$user:" "$home/mosquitto.conf"
  "${as_user[@]}" "$(command -v mosquitto || echo /usr/sbin/mosquitto)" -c "$home/mosquitto.conf" &
  broker_pid=$!
  pids+=("$broker_pid")
  check "mosquitto with the point-to-point plug-in from $dir listens" wait_for 20 port_open "$broker_host" 1883
}

broker_host=$(free_loopback_address 1883) || fail "port 1883 is taken on 127.0.0.1 to 127.0.0.9"
say "setting up the cloud service (its broker on $broker_host:1883)"
"${as_user[@]}" "$unpacked_server/usr/sbin/zr-cloud" --init "$home/cloud" --program-dir "$home/machine" \
  --broker-host "$broker_host" --broker-port 1883 --mosquitto-passwd "$home/mosquitto.passwd" >/dev/null
# The cloud section the set-up wrote becomes the machine's settings, as an
# administrator would install it: the user sets nothing up by hand.
sed -n '/^\[Cloud\]/,/^\[/p' "$home/machine/config/setting.cfg" | sed '/^\[[^C]/d' >/etc/zentriremotelite/setting.cfg
check "the machine's settings name the test's cloud" grep -q '^Endpoint=https://127.0.0.1:' /etc/zentriremotelite/setting.cfg

cat >"$home/mosquitto.conf.in" <<CONF
listener 1883 $broker_host
allow_anonymous false
password_file $home/mosquitto.passwd
plugin PLUGIN
log_dest file $home/mosquitto.log
CONF
start_cloud_and_broker "$unpacked_server"

# ---- the installed program ---------------------------------------------------

opt_before=$(find "$program_dir" -printf '%p %s %T@\n' | sort)
log_dir=$state/log/ZentriRemoteLite
program_log() { cat "$log_dir"/*.log 2>/dev/null; }

# The desktop-agent role loads the library beside the executable: through the
# launcher link that works only if the program found its folder in /opt.
say "running the desktop-agent role through the launcher as $user"
agent_code=0
"${as_user[@]}" /usr/bin/zentriremotelite --process_type=zentriremote_desktop >"$home/agent.out" 2>&1 || agent_code=$?
check "the desktop-agent role ends with exit code 1" test "$agent_code" -eq 1
check "the program logs in the user's state directory" eval 'program_log | grep -q "processType: zentriremote_desktop"'
check "the log folder is the user's alone" eval '[ "$(stat -c %a:%U "$log_dir")" = "700:$user" ]'
check "the library was loaded from the program folder found through the launcher link" \
  eval 'program_log | grep -q "desktopAgentMain: ZR_DESKTOP_AGENT_FD is not set"'

say "starting /usr/bin/zentriremotelite as $user"
"${as_user[@]}" /usr/bin/zentriremotelite >"$home/program.out" 2>&1 &
program=$!
pids+=("$program")
check "the program starts and logs" wait_for 30 eval 'program_log | grep -q "processType: $"'

# What the window role does: settings in the user's config folder, the host
# service installed through the user's service registry and started from
# the program folder.
service_record=$state/services/zentriremotelite-host-service.service
check "the program sets up its settings and host service" \
  wait_for 60 eval '[ -f "$config/config/setting.cfg" ] && [ -S "$state/run/kelpa.ipc_console" ]'
check "the program keeps running" kill -0 "$program"
check "the settings are in the user's config folder, owner-only" \
  eval '[ "$(stat -c %a:%U "$config/config/setting.cfg")" = "600:$user" ] && [ -f "$config/config.ini" ]'
check "the host service is registered for the program folder in the user's registry" \
  grep -qx "binary_path=$program_dir/ZentriRemoteLite_Host_Service" "$service_record"
service_pid=$(sed -n 's/^pid=//p' "$service_record")
check "the registered host service runs as $user" eval '[ "$(stat -c %U "/proc/$service_pid")" = "$user" ]'
pids+=("$service_pid")
# Registered with the stand-in cloud and logged on to its broker: the window
# shows "secure", and the code the cloud gave is in the user's own settings.
check "the companion alone reaches the secure state against the cloud and broker" \
  wait_for 90 eval 'program_log | grep -qF "mqttMsgErrorCallBack=logon success!"'
check "the user's settings hold the nine-digit connection code the cloud gave" \
  eval 'sed -n "/^\[SecureSet\]/,/^\[/p" "$config/config/setting.cfg" | grep -Eq "^Code=[0-9]{9}\$"'
check "the host service installed with the companion answers" console_answers
check "the host service logs in the user's state directory" \
  eval 'cat "$state"/log/ZentriRemoteLite_Host_Service/*.log | grep -qF "Host service serving \"$state/run\""'
check "the state directory is the user's alone" eval '[ "$(stat -c %a:%U "$state")" = "700:$user" ]'

# The end of the desktop session (SIGTERM) stops the host service the
# program started.
stop_pids "$program"
check "stopping the program stops its host service" wait_for 15 eval '! running "$service_pid"'
stop_pids "$service_pid"
check "nothing was written below $program_dir" \
  eval '[ "$(find "$program_dir" -printf "%p %s %T@\n" | sort)" = "$opt_before" ]'

# ---- running host services end before their package changes -----------------

service_log() { cat "$state"/log/ZentriRemoteLite_Host_Service/*.log 2>/dev/null; }
# start_host_service: a host service of the installed program folder for the
# test user, as the program starts it; sets $service_pid.
start_host_service() {
  "${as_user[@]}" "$program_dir/ZentriRemoteLite_Host_Service" >>"$home/host_service.out" 2>&1 &
  service_pid=$!
  pids+=("$service_pid")
  check "a host service serves for $user" wait_for 20 console_answers
  clean_stops=$(service_log | grep -cF "Host service stopping on signal 15" || true)
}
# stopped_cleanly: $service_pid ended on SIGTERM, by its own clean stop.
stopped_cleanly() {
  ! running "$service_pid" &&
    [ "$(service_log | grep -cF "Host service stopping on signal 15" || true)" -gt "$clean_stops" ]
}

# Installing the same version again is an upgrade to dpkg: the old package's
# prerm runs with "upgrade".
start_host_service
dpkg -i "$companion_deb" >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log" >&2; fail "upgrading the companion"; }
check "upgrading the companion stops the host service that ran from it" stopped_cleanly

# ---- the stand-ins package beside it -----------------------------------------

say "installing the stand-ins package with apt-get"
install_packages "$(realpath "$standins_deb")" || fail "apt-get install of the stand-ins package"
check "both packages are installed" eval 'installed zentriremotelite && installed zentriremotelite-standins'
check "the stand-ins package installs the controller in the program folder" test -x "$program_dir/zr-controller"

# ---- removal -----------------------------------------------------------------

# Root's program keeps its logs in /var/lib/zentriremotelite, which purging
# takes.
say "running the desktop-agent role as root"
mkdir -m 700 "$work/root-home" "$work/root-runtime"
env -i HOME="$work/root-home" USER=root LOGNAME=root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  XDG_RUNTIME_DIR="$work/root-runtime" QT_QPA_PLATFORM=offscreen \
  /usr/bin/zentriremotelite --process_type=zentriremote_desktop >"$work/root-agent.out" 2>&1 || true
check "root's program logs in /var/lib/zentriremotelite" test -d /var/lib/zentriremotelite/log/ZentriRemoteLite

for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
pids=()
start_host_service
dpkg -r zentriremotelite-standins zentriremotelite >/dev/null 2>&1
check "removing the companion stops the host service that ran from it" stopped_cleanly
stop_pids "$service_pid"
check "removing leaves nothing in $program_dir" test ! -e "$program_dir"
check "removing takes the launcher, the menu entry and the icons" \
  eval '[ ! -e /usr/bin/zentriremotelite ] && [ ! -e /usr/share/applications/zentriremotelite.desktop ] &&
        [ -z "$(find /usr/share/icons/hicolor -name "zentriremotelite.*")" ]'
check "removing keeps the machine's settings and root's state" \
  eval '[ -f /etc/zentriremotelite/setting.cfg ] && [ -d /var/lib/zentriremotelite ]'
dpkg -P zentriremotelite-standins zentriremotelite >/dev/null 2>&1
check "purging takes the machine's settings and root's state" \
  eval '[ ! -e /etc/zentriremotelite ] && [ ! -e /var/lib/zentriremotelite ]'

# ---- the server package ------------------------------------------------------

# The operator's machine runs the servers and nothing of the PCs': apt
# installs the package alone (mosquitto beside it, which it recommends).
say "installing the server package with apt-get"
added_before=${#added_packages[@]}
install_packages "$(realpath "$server_deb")" mosquitto || fail "apt-get install of the server package"
[ $((${#added_packages[@]} - added_before)) -gt 1 ] && say "note: apt added ${added_packages[*]:added_before}"
check "the server package is installed without the companion" \
  eval 'installed zentriremotelite-server && ! present zentriremotelite'
server_units=(zr-cloud zr-router zr-relay)
unit_file() { echo "/lib/systemd/system/$1.service"; }
# unit_value <unit> <key>: the unit's setting.
unit_value() { sed -n "s/^$2=//p" "$(unit_file "$1")"; }

IFS=: read -r _ _ server_uid _ _ server_home server_shell < <(getent passwd "$server_user") || true
check "the postinst made $server_user a system user with a group of its own and no login" \
  eval '[ "$server_uid" -lt 1000 ] && [ "$(id -gn "$server_user")" = "$server_user" ] &&
        [ "$server_shell" = /usr/sbin/nologin ] && [ "$server_home" = "$server_state" ]'
check "the state folder is the service user's alone" \
  eval '[ "$(stat -c %a:%U:%G "$server_state")" = "700:$server_user:$server_user" ]'
check "router.json and relay.json are readable by the service group alone, setup.conf by all" \
  eval '[ "$(stat -c %a:%U:%G "$server_etc/router.json" "$server_etc/relay.json" "$server_etc/setup.conf" | tr "\n" " ")" = \
          "640:root:$server_user 640:root:$server_user 644:root:root " ]'
server_conffiles=$(dpkg-query -W -f='${Conffiles}' zentriremotelite-server)
check "the configuration and the broker's example are conffiles" lists "$server_conffiles" \
  "^ $server_etc/router\.json " "^ $server_etc/relay\.json " "^ $server_etc/setup\.conf " \
  '^ /etc/mosquitto/conf\.d/zentriremotelite\.conf\.example '
check "the units are installed, not enabled" \
  eval '[ -z "$(find /etc/systemd/system -name "zr-*.service" 2>/dev/null)" ]'
for unit in "${server_units[@]}"; do
  check "$unit.service runs as $server_user, hardened, restarted on failure" \
    eval '[ "$(unit_value "$unit" User)" = "$server_user" ] && [ "$(unit_value "$unit" Group)" = "$server_user" ] &&
          [ "$(unit_value "$unit" NoNewPrivileges)" = yes ] && [ "$(unit_value "$unit" ProtectSystem)" = strict ] &&
          [ "$(unit_value "$unit" ProtectHome)" = yes ] && [ "$(unit_value "$unit" PrivateTmp)" = yes ] &&
          [ "$(unit_value "$unit" Restart)" = on-failure ] && [ "$(unit_value "$unit" Type)" = simple ]'
done
check "only the cloud's unit may write, and only to the state folder" \
  eval '[ "$(unit_value zr-cloud ReadWritePaths)" = "$server_state" ] &&
        [ -z "$(unit_value zr-router ReadWritePaths)$(unit_value zr-relay ReadWritePaths)" ]'
if command -v systemd-analyze >/dev/null; then
  # Offline: it reads the files (and checks the programs and the manual page
  # they name) without a running systemd.
  check "systemd-analyze verify finds nothing to say about the units" \
    eval 'out=$(systemd-analyze verify "$(unit_file zr-cloud)" "$(unit_file zr-router)" "$(unit_file zr-relay)" 2>&1) &&
          { [ -z "$out" ] || { echo "$out" >&2; false; }; }'
else
  say "note: systemd-analyze is not on this machine; the units were not verified"
fi

# run_unit <unit>: becomes the unit's ExecStart as its User and Group, from /,
# with an empty environment, as systemd runs it.
run_unit() {
  local argv
  read -r -a argv <<<"$(unit_value "$1" ExecStart)"
  cd / && exec setpriv --reuid="$(unit_value "$1" User)" --regid="$(unit_value "$1" Group)" --init-groups -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${argv[@]}"
}
# As shipped, the relay's secret is empty: neither the router nor the relay
# starts before the set-up, and each says why.
for unit in zr-router zr-relay; do
  unit_code=0
  (run_unit "$unit") >/dev/null 2>"$work/$unit.unset.log" || unit_code=$?
  check "$unit refuses the shipped configuration until the set-up gives it a secret" \
    eval '[ "$unit_code" -eq 2 ] && grep -q "needs \"secret\"" "$work/$unit.unset.log"'
done

# An administrator's settings for this machine: every port a free one of
# 127.0.0.1, so that nothing already listening here is in the way.
free_port cloud_port
free_port log_port
free_port router_peer_port
free_port router_relay_port
free_port relay_port
# edit_json <file> <jq program>: as an administrator edits it; the file keeps
# its owner and mode.
edit_json() {
  jq "$2" "$1" >"$work/edit.json" && cat "$work/edit.json" >"$1"
}
edit_json "$server_etc/router.json" \
  ".peerListen = \"127.0.0.1:$router_peer_port\" | .relayListen = \"127.0.0.1:$router_relay_port\""
edit_json "$server_etc/relay.json" \
  ".listen = \"127.0.0.1:$relay_port\" | .publicPort = $relay_port | .router = \"127.0.0.1:$router_relay_port\""
sed -i -e "s/^CLOUD_PORT=.*/CLOUD_PORT=$cloud_port/" -e "s/^LOG_PORT=.*/LOG_PORT=$log_port/" "$server_etc/setup.conf"

say "running zentriremotelite-server-setup"
zentriremotelite-server-setup >"$work/setup1.out" 2>"$work/setup1.err" ||
  { cat "$work/setup1.err" >&2; fail "zentriremotelite-server-setup"; }
cloud_dir=$server_state/cloud
check "the set-up made the cloud's folder, every file of it the service user's" \
  eval '[ "$(stat -c %a:%U "$cloud_dir")" = "700:$server_user" ] && [ -z "$(find "$server_state" ! -user "$server_user")" ]'
check "the cloud's configuration and private keys are owner-only" \
  eval 'for f in zr-cloud.json service_private.pem ca_key.pem server_key.pem; do
          [ "$(stat -c %a:%U "$cloud_dir/$f")" = "600:$server_user" ] || exit 1; done'
check "the cloud hands out this server's router and broker" \
  eval '[ "$(jq -r ".router, .broker.endPoint, .broker.port, .cloudPort, .logPort" "$cloud_dir/zr-cloud.json" | tr "\n" " ")" = \
          "127.0.0.1:$router_peer_port 127.0.0.1 1883 $cloud_port $log_port " ]'
relay_secret=$(jq -r .secret "$server_etc/relay.json")
check "the relay has a fresh secret and the router knows it under the relay's name" \
  eval '[[ "$relay_secret" =~ ^[0-9a-f]{64}$ ]] &&
        [ "$(jq -r ".relays[] | select(.name == \"relay-1\") | .secret" "$server_etc/router.json")" = "$relay_secret" ]'
check "router.json and relay.json keep their owner and mode" \
  eval '[ "$(stat -c %a:%U:%G "$server_etc/router.json" "$server_etc/relay.json" | sort -u)" = "640:root:$server_user" ]'
broker_account=$(jq -r .broker.username "$cloud_dir/zr-cloud.json")
check "the broker's password file holds the cloud's account, readable by mosquitto alone" \
  eval '[ "$(stat -c %a:%U:%G "$server_etc/mosquitto.passwd")" = "640:root:mosquitto" ] &&
        grep -q "^$broker_account:" "$server_etc/mosquitto.passwd" && [ ! -e "$server_state/mosquitto.passwd" ]'
check "the cloud's public key and CA certificate are there for the PCs, readable by all" \
  eval 'cmp -s "$server_etc/client/ca.pem" "$cloud_dir/ca.pem" &&
        cmp -s "$server_etc/client/service_public.pem" "$cloud_dir/service_public.pem" &&
        [ "$(stat -c %a "$server_etc/client/ca.pem" "$server_etc/client/service_public.pem" | sort -u)" = 644 ]'
cloud_section() { sed -n '/^\[Cloud\]/,$p' "$1"; }
section=$(cloud_section "$work/setup1.out")
check "the set-up prints the PCs' cloud section with this cloud's address and keys" lists "$section" \
  "^Endpoint=https://127\.0\.0\.1:$cloud_port\$" "^LogEndpoint=http://127\.0\.0\.1:$log_port/" \
  "^ResponseKey=$(jq -r .responseKey "$cloud_dir/zr-cloud.json")\$" "^ReportKey=$(jq -r .reportKey "$cloud_dir/zr-cloud.json")\$" \
  '^PublicKeyFile=/etc/zentriremotelite/service_public\.pem$' '^CaFile=/etc/zentriremotelite/ca\.pem$'
check "the set-up prints no secret of the servers" \
  eval '! grep -qF -e "$relay_secret" -e "$(jq -r .broker.password "$cloud_dir/zr-cloud.json")" "$work/setup1.out" "$work/setup1.err"'

# A second run keeps every key and secret and prints the same section.
fingerprint() {
  sha256sum "$cloud_dir"/*.pem "$cloud_dir/zr-cloud.json" "$server_etc/relay.json" "$server_etc/router.json" \
    "$server_etc/mosquitto.passwd"
}
before_rerun=$(fingerprint)
zentriremotelite-server-setup >"$work/setup2.out" 2>&1 || { cat "$work/setup2.out" >&2; fail "the second set-up"; }
check "a second set-up keeps every key and secret and prints the same section" \
  eval '[ "$(fingerprint)" = "$before_rerun" ] && [ "$(cloud_section "$work/setup2.out")" = "$section" ]'

# ---- the servers as their units start them -----------------------------------

# start_unit <unit>: run_unit in the background, its output in $work/<unit>.out
# and .log; sets $unit_pid.
start_unit() {
  run_unit "$1" >"$work/$1.out" 2>"$work/$1.log" &
  unit_pid=$!
  pids+=("$unit_pid")
  say "started $1 ($(unit_value "$1" ExecStart)) as $(unit_value "$1" User), pid $unit_pid"
}
start_unit zr-cloud
cloud_unit_pid=$unit_pid
start_unit zr-router
router_unit_pid=$unit_pid
check "zr-router listens on its peer and relay ports" \
  wait_for 20 eval 'port_open 127.0.0.1 "$router_peer_port" && port_open 127.0.0.1 "$router_relay_port"'
start_unit zr-relay
relay_unit_pid=$unit_pid
check "zr-cloud listens on its cloud and log ports" \
  wait_for 20 eval 'port_open 127.0.0.1 "$cloud_port" && port_open 127.0.0.1 "$log_port"'
check "zr-relay listens on its port" wait_for 20 port_open 127.0.0.1 "$relay_port"
check "the relay registers with the router with the secret the set-up gave both" \
  wait_for 20 grep -qF 'Router: relay "relay-1" registered from' "$work/zr-router.log"
check "the cloud answers over HTTPS with the certificate of the CA the PCs get" \
  eval '[ "$(curl -sS --max-time 10 --cacert "$server_etc/client/ca.pem" "https://127.0.0.1:$cloud_port/")" = ok ]'
check "the servers run as $server_user" \
  eval '[ "$(stat -c %U "/proc/$cloud_unit_pid" "/proc/$router_unit_pid" "/proc/$relay_unit_pid" | sort -u)" = "$server_user" ]'
stop_pids "$relay_unit_pid" "$router_unit_pid" "$cloud_unit_pid"
check "the servers stopped" \
  eval '! running "$cloud_unit_pid" && ! running "$router_unit_pid" && ! running "$relay_unit_pid"'

# The broker's example: not active as it ships, working once it is.
check "the broker's example is not read by mosquitto as it ships" \
  eval '[ ! -e /etc/mosquitto/conf.d/zentriremotelite.conf ] && grep -q "^include_dir /etc/mosquitto/conf.d" /etc/mosquitto/mosquitto.conf'
free_port broker_port
{
  echo "listener $broker_port 127.0.0.1"
  grep -Ev '^(#|listener|$)' /etc/mosquitto/conf.d/zentriremotelite.conf.example
  echo "log_dest stderr"
} >"$work/mosquitto.conf"
# Started as root, it reads the password file as the mosquitto user.
"$(command -v mosquitto || echo /usr/sbin/mosquitto)" -c "$work/mosquitto.conf" 2>"$work/mosquitto.log" &
server_broker_pid=$!
pids+=("$server_broker_pid")
check "mosquitto with the example's plug-in and password file listens" \
  wait_for 20 port_open 127.0.0.1 "$broker_port"
check "mosquitto keeps running with them" eval 'running "$server_broker_pid" || { cat "$work/mosquitto.log" >&2; false; }'
stop_pids "$server_broker_pid"

# --renew: new keys and secrets, the same device table.
zentriremotelite-server-setup --renew >"$work/setup3.out" 2>&1 || { cat "$work/setup3.out" >&2; fail "the set-up with --renew"; }
check "--renew makes new keys and a new relay secret, both ends of it alike" \
  eval '! cmp -s <(sha256sum "$cloud_dir/service_private.pem") <(grep "/service_private.pem$" <<<"$before_rerun") &&
        [ "$(jq -r .secret "$server_etc/relay.json")" != "$relay_secret" ] &&
        [ "$(jq -r ".relays[0].secret" "$server_etc/router.json")" = "$(jq -r .secret "$server_etc/relay.json")" ] &&
        [ "$(cloud_section "$work/setup3.out")" != "$section" ]'

# ---- removing and purging the server package ----------------------------------

server_files=$(dpkg-query -L zentriremotelite-server)
dpkg -r zentriremotelite-server >/dev/null 2>&1
check "removing takes the servers and their units and keeps the configuration, the keys and the user" \
  eval '[ ! -e /usr/sbin/zr-cloud ] && [ ! -e "$(unit_file zr-cloud)" ] && [ -f "$server_etc/router.json" ] &&
        [ -f "$cloud_dir/zr-cloud.json" ] && getent passwd "$server_user" >/dev/null'
dpkg -P zentriremotelite-server >/dev/null 2>&1
server_leftovers() {
  local path
  while read -r path; do
    [ -n "$path" ] && [ ! -d "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; } && echo "$path"
  done <<<"$server_files"
  for path in "$server_etc" "$server_state" /usr/lib/zentriremotelite-server /usr/share/doc/zentriremotelite-server; do
    [ ! -e "$path" ] || echo "$path"
  done
  getent passwd "$server_user" && echo "user $server_user"
  getent group "$server_user" && echo "group $server_user"
  dpkg-statoverride --list | grep -F "$server_etc" || true
}
leftovers=$(server_leftovers)
check "purging leaves none of its files, folders, overrides, nor its user and group" \
  eval '! present zentriremotelite-server && { [ -z "$leftovers" ] || { echo "$leftovers" >&2; false; }; }'

# ---- the machine as it was ---------------------------------------------------

restore_machine
check "the packages on the machine are those it had before the test" \
  eval '[ "$(present_packages)" = "$packages_before" ]'
say "passed"
