#!/usr/bin/env python3
"""Turns build-bench/bench.json (written by ./bench.sh) into the tables of docs/performance.md."""
import json
import re
import sys

path = sys.argv[1] if len(sys.argv) > 1 else "build-bench/bench.json"
data = json.load(open(path))
pairs = {}
others = []
for b in data["benchmarks"]:
    m = re.match(r"(Decision|CopyStepGraphs)/(.+)/(far|near)/real_time$", b["name"])
    if m:
        pairs.setdefault((m.group(2), m.group(3)), {})[m.group(1)] = b
    else:
        others.append(b)

print("| network | requirement | steps | decision ns/step | copy ns/step | ratio | peak heap |")
print("|---|---|---:|---:|---:|---:|---:|")
for (network, mode), r in pairs.items():
    decision, copy = r["Decision"], r["CopyStepGraphs"]
    ratio = decision["time_per_step"] / copy["time_per_step"]
    print(f"| {network} | {'0.5' if mode == 'far' else 'R − 5e-7'} | {int(decision['steps'])} "
          f"| {decision['time_per_step'] * 1e9:.0f} | {copy['time_per_step'] * 1e9:.0f} "
          f"| {ratio:.2f} | {decision['peak_bytes'] / 1024:.1f} KiB |")
print()
print("| benchmark | time | notes |")
print("|---|---:|---|")
for b in others:
    notes = []
    if "steps" in b:
        notes.append(f"{int(b['steps'])} steps, peak heap {b['peak_bytes'] / 2**20:.1f} MiB")
    if "bytes_per_second" in b:
        notes.append(f"{b['bytes_per_second'] / 2**20:.0f} MiB/s")
    print(f"| {b['name']} | {b['real_time']:.1f} {b['time_unit']} | {', '.join(notes)} |")
ctx = data["context"]
print()
print(f"Taken {ctx['date'][:10]} on {ctx['host_name']}: {ctx['num_cpus']} cores at "
      f"{ctx['mhz_per_cpu']} MHz, release build.")
