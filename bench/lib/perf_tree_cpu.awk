# Processor time of one benchmark run from `perf script -F comm,pid --show-task-events` of a
# system-wide `perf record -a -F F -- COMMAND`: the samples of the processes that COMMAND started
# (followed through their forks from perf's own child), split into the installer (command name
# exe, cut to the kernel's 15 characters), the pilot and the rest (under wine: the loader, the
# desktop process, the menu builder started for each link), and those of the wine server srv,
# which serves them all but was started before. Other work on the machine is left out.
#
#     awk -v exe=NAME.exe -v srv=PID -v f=F -f bench/lib/perf_tree_cpu.awk
# prints: installer server pilot rest (seconds)
BEGIN { exe = substr(exe, 1, 15) }
/PERF_RECORD_COMM: perf-exec:/ { split($NF, c, /[:\/]/); tree[c[2]] = 1; next }
/PERF_RECORD_FORK/ {
  if (match($0, /FORK\([0-9]+:[0-9]+\):\([0-9]+:/)) {
    split(substr($0, RSTART + 5, RLENGTH - 6), g, /[:()]+/)
    if (g[3] in tree) tree[g[1]] = 1
  }
  next
}
/PERF_RECORD/ { next }
NF == 2 {
  if ($2 == srv) server++
  else if ($2 in tree) { if ($1 == exe) own++; else if ($1 == "setup_autopilot") pilot++; else helpers++ }
}
END { printf "%.3f %.3f %.3f %.3f\n", own / f, server / f, pilot / f, helpers / f }
