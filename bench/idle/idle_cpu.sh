#!/usr/bin/env bash
# The cost of doing nothing: starts the real program with both windows on a virtual screen,
# with no party and no engine, lets the pages settle, and prints the share of one core
# that the program, each of its web processes and the display server use while nothing
# moves on the screen. Needs a session bus and a sound server around it:
#   tools/with-test-services.sh bench/idle/idle_cpu.sh build/test/app/main/lorvane-vudev [SECONDS]
set -euo pipefail

if [ "${LVX_ON_IDLE_SCREEN:-}" != 1 ]; then
  export LVX_ON_IDLE_SCREEN=1
  exec xvfb-run -a -s "-screen 0 3200x1080x24" "$0" "$@"
fi

program=$1
seconds=${2:-20}
work=$(mktemp -d /tmp/lvx-idle.XXXXXX)
export XDG_DATA_HOME="$work/data" LVX_NO_ACCOUNT=1 LVX_TEST_OPEN_STAGE=1
export PATH=/usr/bin:/bin

"$program" >"$work/program.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

ticks=$(getconf CLK_TCK)
# user + system time of a process in clock ticks; 0 once it is gone.
cpu() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat" 2>/dev/null || echo 0; }
children() { ps -o pid=,comm= --ppid "$pid" --sort=start_time; }
# The display server of this screen, not of another one on the machine.
display=$(pgrep -f "^Xvfb ${DISPLAY} " | head -n 1 || true)

for _ in $(seq 1 300); do
  [ "$(children | grep -c WebKitWebProces)" -ge 2 ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/program.log" >&2; exit 1; }
  sleep 0.1
done
sleep 10  # the pages load, fill from the core and settle

declare -A name start
name[$pid]=program
pages=("control page" "stage page")  # their web processes start in the order the windows open
page=0
while read -r child comm; do
  case $comm in
    WebKitWebProces*)
      name[$child]=${pages[$page]:-"web process $child"}
      page=$((page + 1))
      ;;
    WebKitNetworkPr*) name[$child]="network process" ;;
    *) name[$child]=$comm ;;
  esac
done < <(children)
[ -z "$display" ] || name[$display]="display server"
for p in "${!name[@]}"; do start[$p]=$(cpu "$p"); done
began=$(date +%s.%N)
sleep "$seconds"
ended=$(date +%s.%N)

total=0
printf 'idle for %s s, share of one core:\n' "$seconds"
for p in $(printf '%s\n' "${!name[@]}" | sort -n); do
  used=$(($(cpu "$p") - start[$p]))
  share=$(awk -v u="$used" -v t="$ticks" -v a="$began" -v b="$ended" 'BEGIN{printf "%.1f", 100 * u / t / (b - a)}')
  printf '  %-22s %6s %%\n' "${name[$p]}" "$share"
  [ "${name[$p]}" = "display server" ] || total=$(awk -v a="$total" -v b="$share" 'BEGIN{print a + b}')
done
printf '  %-22s %6s %%\n' "program and its pages" "$total"
