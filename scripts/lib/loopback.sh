# Sourced by the scripts that start the stand-in broker.
#
# The program always reaches its broker on port 1883, at the host the cloud
# names. A machine may already run a broker of its own there (Debian's
# mosquitto package starts one on 127.0.0.1:1883), so the stand-in takes the
# first address of the loopback network 127.0.0.0/8 where 1883 is free.

# port_open <host> <port>: something accepts connections there.
port_open() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# free_loopback_address <port>: prints 127.0.0.N (N = 1 … 9) on which nothing
# listens on <port>; fails when all of them are taken.
free_loopback_address() {
  local n
  for n in 1 2 3 4 5 6 7 8 9; do
    if ! port_open "127.0.0.$n" "$1"; then
      echo "127.0.0.$n"
      return 0
    fi
  done
  return 1
}

# free_port <variable>: sets <variable> to a port of 127.0.0.1 on which
# nothing listens now, below the kernel's ephemeral range (32768 and up) so
# outgoing connections do not take it meanwhile; never one this script
# picked before.
picked_ports=" "
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    case "$picked_ports" in *" $port "*) continue ;; esac
    port_open 127.0.0.1 "$port" && continue
    picked_ports+="$port "
    printf -v "$1" '%s' "$port"
    return 0
  done
}
