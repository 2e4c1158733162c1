#!/usr/bin/env bash
# The Debian packages on a real system: builds them (scripts/package), checks
# them with lintian, installs them with dpkg, runs the installed program as an
# ordinary user against the stand-ins of the installed stand-ins package, and
# removes them again. Needs root (it installs packages and adds a user): run
# as anyone else it says so and skips.
#
#   tests/package/package_test.sh            build the packages, then test
#   tests/package/package_test.sh DEB DEB    test these two packages
#
# Leaves no process, package, user or folder of its own behind. Every check
# prints one line; the first failure ends the test with exit code 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: skipped: it installs packages and adds a user, which needs root"
  exit 0
fi

user=zrpkgtest
program_dir=/opt/zentriremotelite
work=
created_user=0
pids=()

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
known() { dpkg-query -W "$1" >/dev/null 2>&1; }

stop_pid() {  # SIGTERM, then SIGKILL after 10 s
  local pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local code=$?
  set +e
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
  for package in zentriremotelite-standins zentriremotelite; do
    known "$package" && dpkg -P "$package" >/dev/null 2>&1
  done
  [ "$created_user" -eq 1 ] && { userdel "$user" >/dev/null 2>&1 || echo "package test: user $user could not be removed" >&2; }
  [ -n "$work" ] && rm -rf "$work"
  exit "$code"
}
trap cleanup EXIT

# ---- the packages ------------------------------------------------------------

if [ $# -eq 2 ]; then
  debs=("$1" "$2")
else
  say "building the packages"
  mapfile -t debs < <(bash "$root/scripts/package" | grep '\.deb$')
fi
[ ${#debs[@]} -eq 2 ] || fail "expected two packages, got: ${debs[*]:-none}"
companion_deb=$(printf '%s\n' "${debs[@]}" | grep '/zentriremotelite_')
standins_deb=$(printf '%s\n' "${debs[@]}" | grep '/zentriremotelite-standins_')

check "lintian finds no error in either package" lintian --fail-on error "${debs[@]}"

# dpkg-deb's listing, kept whole so a grep that stops early breaks no pipe.
companion_list=$(dpkg-deb --fsys-tarfile "$companion_deb" | tar -tvf -)
standins_list=$(dpkg-deb --fsys-tarfile "$standins_deb" | tar -tvf -)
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
check "the stand-ins package holds the services and the broker plug-in" lists "$standins_list" \
  ' \./opt/zentriremotelite/ZentriRemoteLite_Host_Service$' ' \./opt/zentriremotelite/zr-cloud$' \
  ' \./opt/zentriremotelite/zr-controller$' ' \./opt/zentriremotelite/zr_broker_p2p\.so$'
companion_version=$(dpkg-deb -f "$companion_deb" Version)
standins_depends=$(dpkg-deb -f "$standins_deb" Depends)
check "the stand-ins depend on the companion of the same version and on mosquitto" \
  eval '[[ "$standins_depends" == *"zentriremotelite (= $companion_version)"* && "$standins_depends" == *mosquitto* ]]'
check "the companion's dependencies were computed from its binaries" \
  eval '[[ "$(dpkg-deb -f "$companion_deb" Depends)" == *libqt6core6*libstdc++6* ]]'

# ---- install -----------------------------------------------------------------

for package in zentriremotelite-standins zentriremotelite; do
  known "$package" && say "note: $package was on this machine already; it is replaced and removed at the end"
done
[ -e "$program_dir" ] && ! known zentriremotelite && fail "$program_dir exists without the package; not touching it"
if ! dpkg -i "${debs[@]}" >/dev/null; then
  say "dpkg -i left dependencies open; apt-get -f install"
  DEBIAN_FRONTEND=noninteractive apt-get -f install -y -qq >/dev/null || fail "apt-get -f install"
fi
check "both packages are installed" eval 'installed zentriremotelite && installed zentriremotelite-standins'
if command -v desktop-file-validate >/dev/null; then
  check "the menu entry is valid" desktop-file-validate /usr/share/applications/zentriremotelite.desktop
fi
check "the launcher leads to the program folder" \
  eval '[ "$(readlink -f /usr/bin/zentriremotelite)" = "$program_dir/ZentriRemoteLite" ]'
check "the machine's settings file is a conffile" \
  eval 'dpkg-query -W -f="\${Conffiles}" zentriremotelite | grep -q "/etc/zentriremotelite/setting.cfg"'

# ---- an ordinary user --------------------------------------------------------

work=$(mktemp -d /tmp/zr-package-XXXXXX)
chmod 755 "$work"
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

# ---- the stand-ins of the installed package, run by that user ----------------

broker_host=$(free_loopback_address 1883) || fail "port 1883 is taken on 127.0.0.1 to 127.0.0.9"
say "setting up the stand-in cloud (its broker on $broker_host:1883)"
"${as_user[@]}" "$program_dir/zr-cloud" --init "$home/cloud" --program-dir "$home/machine" \
  --broker-host "$broker_host" --broker-port 1883 --mosquitto-passwd "$home/mosquitto.passwd" >/dev/null
# The cloud section the set-up wrote becomes the machine's settings, as an
# administrator would install it: the user sets nothing up by hand.
sed -n '/^\[Cloud\]/,/^\[/p' "$home/machine/config/setting.cfg" | sed '/^\[[^C]/d' >/etc/zentriremotelite/setting.cfg
check "the machine's settings name the stand-in cloud" grep -q '^Endpoint=https://127.0.0.1:' /etc/zentriremotelite/setting.cfg

"${as_user[@]}" "$program_dir/zr-cloud" "$home/cloud" 2>>"$home/zr-cloud.log" &
pids+=($!)
cloud_port=$(sed -n 's/.*"cloudPort" *: *\([0-9]*\).*/\1/p' "$home/cloud/zr-cloud.json")
check "the installed cloud stand-in serves" wait_for 20 port_open 127.0.0.1 "$cloud_port"

cat >"$home/mosquitto.conf" <<CONF
listener 1883 $broker_host
allow_anonymous false
password_file $home/mosquitto.passwd
plugin $program_dir/zr_broker_p2p.so
log_dest file $home/mosquitto.log
CONF
chown "$user:" "$home/mosquitto.conf"
"${as_user[@]}" "$(command -v mosquitto || echo /usr/sbin/mosquitto)" -c "$home/mosquitto.conf" &
pids+=($!)
check "mosquitto with the installed point-to-point plug-in listens" wait_for 20 port_open "$broker_host" 1883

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
  eval 'program_log | grep -q "desktopAgentMain: desktop agent ended"'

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
check "the program reaches the secure state against the stand-ins" \
  wait_for 90 eval 'program_log | grep -qF "mqttMsgErrorCallBack=logon success!"'
check "the user's settings hold the nine-digit connection code the cloud gave" \
  eval 'sed -n "/^\[SecureSet\]/,/^\[/p" "$config/config/setting.cfg" | grep -Eq "^Code=[0-9]{9}\$"'
check "the host service answers from the installed stand-in" \
  eval '"${as_user[@]}" "$program_dir/ZentriRemoteLite_Host_Service" ctl status >/dev/null'
check "the host service logs in the user's state directory" \
  eval 'cat "$state"/log/ZentriRemoteLite_Host_Service/*.log | grep -qF "Host service serving \"$state/run\""'
check "the state directory is the user's alone" eval '[ "$(stat -c %a:%U "$state")" = "700:$user" ]'

# The end of the desktop session (SIGTERM) stops the host service the
# program started.
stop_pid "$program"
check "stopping the program stops its host service" wait_for 15 eval '! kill -0 "$service_pid"'
for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
pids=()
check "nothing was written below $program_dir" \
  eval '[ "$(find "$program_dir" -printf "%p %s %T@\n" | sort)" = "$opt_before" ]'

# ---- removal -----------------------------------------------------------------

dpkg -r zentriremotelite-standins zentriremotelite >/dev/null 2>&1
check "removing leaves nothing in $program_dir" test ! -e "$program_dir"
check "removing takes the launcher, the menu entry and the icons" \
  eval '[ ! -e /usr/bin/zentriremotelite ] && [ ! -e /usr/share/applications/zentriremotelite.desktop ] &&
        [ -z "$(find /usr/share/icons/hicolor -name "zentriremotelite.*")" ]'
check "removing keeps the machine's settings" test -f /etc/zentriremotelite/setting.cfg
dpkg -P zentriremotelite-standins zentriremotelite >/dev/null 2>&1
check "purging takes the machine's settings" test ! -e /etc/zentriremotelite
say "passed"
