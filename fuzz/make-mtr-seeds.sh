#!/usr/bin/env bash
# Writes the seed corpus of the mtr report reader from real mtr runs inside network
# namespaces that this script makes and deletes again (root needed):
#
#   client --- router 1 --- router 2 --- target
#
# Router 2 drops a share of its time-exceeded answers, so one hop shows loss. The
# reports are kept as mtr wrote them and with CR LF breaks, as the program hands them on.
#   fuzz/make-mtr-seeds.sh [output folder]
set -euo pipefail
out="${1:-$(dirname "$0")/corpus/mtr_report}"
mkdir -p "$out"
p="mtrkfz$$"
ns=("$p-c" "$p-r1" "$p-r2" "$p-t")
cleanup() { for n in "${ns[@]}"; do ip netns del "$n" 2>/dev/null || true; done; }
trap cleanup EXIT
for n in "${ns[@]}"; do
  ip netns add "$n"
  ip -n "$n" link set lo up
  ip netns exec "$n" sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0
done
# link i joins ns[i] (.1) and ns[i+1] (.2) on 10.77.i.0/24
for i in 0 1 2; do
  a="${ns[$i]}" b="${ns[$((i + 1))]}"
  ip link add "$p-a$i" netns "$a" type veth peer name "$p-b$i" netns "$b"
  ip -n "$a" addr add "10.77.$i.1/24" dev "$p-a$i"
  ip -n "$b" addr add "10.77.$i.2/24" dev "$p-b$i"
  ip -n "$a" link set "$p-a$i" up
  ip -n "$b" link set "$p-b$i" up
done
ip -n "${ns[0]}" route add default via 10.77.0.2
ip -n "${ns[1]}" route add default via 10.77.1.2
ip -n "${ns[1]}" route add 10.77.0.0/24 dev "$p-b0" 2>/dev/null || true
ip -n "${ns[2]}" route add default via 10.77.2.2
ip -n "${ns[2]}" route add 10.77.0.0/24 via 10.77.1.1
ip -n "${ns[3]}" route add default via 10.77.2.1
ip netns exec "${ns[2]}" nft add table ip fz
ip netns exec "${ns[2]}" nft add chain ip fz out '{ type filter hook output priority 0; }'
ip netns exec "${ns[2]}" nft add rule ip fz out icmp type time-exceeded numgen random mod 100 '<' 40 drop

run() {  # name, count, target
  ip netns exec "${ns[0]}" mtr -4 -n -r -w -c "$2" -j "$3" > "$out/$1.json"
  sed 's/$/\r/' "$out/$1.json" > "$out/$1-crlf.json"
}
run reachable 10 10.77.2.2
run short 2 10.77.2.2
run unreachable 3 10.77.9.9
run no-probes 0 10.77.2.2
echo "seeds written to $out"
