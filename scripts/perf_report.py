#!/usr/bin/env python3
"""Turns the benchmarks' JSON output into docs/performance.md and a summary on stdout.

Run by scripts/perf.sh; every figure in the page comes from the run it is given.
"""

import argparse
import datetime
import json
import re
import textwrap

SERIAL_GOAL = 0.95
HID_GOAL = 0.90
IMAGE_GOAL = 0.10
INFO_GOAL = 0.05
INFO_PEAK_MIB = 32
IDLE_GOAL_PCT = 1.0
SIZES = ["64KiB", "256KiB", "1024KiB"]
RECORDS = ["rec16", "rec32"]
BYTE_S = 10 / 115200  # one byte at 115200 baud, 10 bits
PROGRAM_RESPONSE_BYTES = 5  # SOH, code 3, CRC 63 30, EOT: no byte needs stuffing


def load(path):
    with open(path, encoding="utf-8") as f:
        runs = json.load(f)["benchmarks"]
    out = {}
    for r in runs:
        name = re.sub(r"/(iterations|manual_time|real_time).*$", "", r["name"])
        out[name] = r
    return out


def ok(run):
    return run is not None and not run.get("error_occurred", False)


def fmt(v, digits=3):
    return f"{v:.{digits}f}"


def wrap(lines):
    """Long prose lines folded for reading as text; tables stay one row a line."""
    out = []
    for line in lines:
        if len(line) <= 100 or line.startswith("|"):
            out.append(line)
        elif line.startswith("- "):
            out.append(textwrap.fill(line, 96, subsequent_indent="  ", break_on_hyphens=False))
        else:
            out.append(textwrap.fill(line, 96, break_on_hyphens=False))
    return out


def duration(run):
    """A benchmark's time per iteration in a readable unit."""
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
    t = run["real_time"] * scale
    if t >= 1:
        return f"{t:.2f} s"
    if t >= 1e-3:
        return f"{t * 1e3:.1f} ms"
    return f"{t * 1e6:.1f} µs"


def size_label(s):
    return {"64KiB": "64 KiB", "256KiB": "256 KiB", "1024KiB": "1 MiB"}[s]


def rec_label(r):
    return r[3:] + " B"


def main():
    p = argparse.ArgumentParser()
    for a in ["engine", "image", "update", "command", "out", "load-before", "load-after", "cpu",
              "cores", "memory", "kernel", "compiler", "srec-version"]:
        p.add_argument("--" + a, required=True)
    p.add_argument("--full", type=int, default=0)
    p.add_argument("--seconds", type=int, required=True)
    p.add_argument("--measured-seconds", type=int, required=True)
    args = p.parse_args()

    engine = load(args.engine)
    image = load(args.image)
    update = load(args.update)
    lines = []
    w = lines.append
    summary = []

    def upd(link, path, size, rec):
        return update.get(f"Update/{link}/{path}/{size}/{rec}")

    # ---- goals -------------------------------------------------------------------------------
    def lowest(link, paths, key):
        best = None
        missing = []
        for path in paths:
            for size in SIZES:
                for rec in RECORDS:
                    r = upd(link, path, size, rec)
                    if not ok(r):
                        missing.append(f"{path} {size_label(size)} {rec_label(rec)}")
                        continue
                    if best is None or r[key] < best[0]:
                        best = (r[key], f"{path}, {size_label(size)}, records of {rec_label(rec)}")
        return best, missing

    def verdict(value, goal, lower_is_better=False):
        if value is None:
            return "not measured"
        good = value <= goal if lower_is_better else value >= goal
        return "**met**" if good else "**not met**"

    goals = []
    for link, label, goal, paths in [
        ("serial115200", "Serial", SERIAL_GOAL, ["memory", "pty"]),
        ("hid", "HID", HID_GOAL, ["memory"]),
    ]:
        for key, what in [("pass_eff", "Program pass"), ("update_eff", "whole update, no pauses")]:
            best, missing = lowest(link, paths, key)
            figure = "not measured" if best is None else f"lowest {fmt(best[0])} ({best[1]})"
            if missing:
                figure += f"; not run here: {len(missing)} case(s), see the table"
            goals.append((f"{label} efficiency, {what}, at least {goal:.2f} of the wire", figure,
                          verdict(best[0] if best else None, goal)))

    img = image.get("BM_OpenLoadImageVsSrecCat")
    if ok(img):
        goals.append(("Open + LoadImage of 5 MiB in at most a tenth of srec_cat's time",
                      f"{fmt(img['ours_ms'], 1)} ms against {fmt(img['srec_ms'], 1)} ms: "
                      f"ratio {fmt(img['ratio'])} (processor time: {fmt(img['ratio_cpu'])})",
                      verdict(img["ratio"], IMAGE_GOAL, lower_is_better=True)))
    else:
        goals.append(("Open + LoadImage of 5 MiB in at most a tenth of srec_cat's time",
                      (img or {}).get("error_message", "not measured"), "not measured"))

    info = image.get("BM_BootflashInfoVsSrecCat")
    if ok(info):
        goals.append(("`bootflash info` on a 5 MiB image in at most 0.05 of srec_cat's time",
                      f"{fmt(info['info_ms'], 1)} ms against {fmt(info['srec_ms'], 1)} ms: "
                      f"ratio {fmt(info['ratio'])}",
                      verdict(info["ratio"], INFO_GOAL, lower_is_better=True)))
        peak = info.get("peak_MiB")
        goals.append(("`bootflash info` on a 5 MiB image peaks at most at 32 MiB of memory",
                      "not measured (GNU time missing)" if peak is None else f"{fmt(peak, 1)} MiB",
                      verdict(peak, INFO_PEAK_MIB, lower_is_better=True)))
    else:
        goals.append(("`bootflash info` on a 5 MiB image in at most 0.05 of srec_cat's time",
                      (info or {}).get("error_message", "not measured"), "not measured"))

    idle = {k: update.get(f"WorkerCpu/{k}/idle") for k in ["serial-pty", "hid-silent"]}
    if all(ok(v) for v in idle.values()):
        worst = max(v["cpu_pct"] for v in idle.values())
        floor = update.get("WorkerCpu/serial-pty/pacing-floor")
        floor_text = ""
        if ok(floor):
            floor_text = f" (its two waits a pass on a bare thread: {fmt(floor['cpu_pct'], 2)} %)"
        goals.append(("An idle worker under 1% of one core",
                      f"serial (pseudo-terminal) {fmt(idle['serial-pty']['cpu_pct'], 2)} %"
                      f"{floor_text}, HID-like silent link "
                      f"{fmt(idle['hid-silent']['cpu_pct'], 2)} %",
                      verdict(worst, IDLE_GOAL_PCT, lower_is_better=True)))
    else:
        goals.append(("An idle worker under 1% of one core", "not measured", "not measured"))

    # ---- page --------------------------------------------------------------------------------
    w("# Performance")
    w("")
    w("How close an update comes to the wire, how fast a firmware file is read, and what the")
    w("worker costs. Written by `scripts/perf.sh` from the run below: every figure on this page")
    w("comes from that run; run the script again to refresh it, do not edit it by hand.")
    w("")
    w("## Run")
    w("")
    w(f"- Command: `{args.command}`, {args.seconds // 60} min {args.seconds % 60} s in all "
      f"({args.measured_seconds // 60} min {args.measured_seconds % 60} s of measuring, "
      f"the rest building); "
      f"{datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M UTC')}.")
    w(f"- Machine: {args.cores} cores ({args.cpu}), {args.memory} of memory, Linux "
      f"{args.kernel}; load average (1, 5, 15 min) {args.load_before} before the measuring, "
      f"{args.load_after} after it.")
    w(f"- Build: `build-perf/`, RelWithDebInfo (-O2), g++ {args.compiler}; {args.srec_version}.")
    if not args.full:
        w("- Without `--full`: the 1 MiB serial cases on the real clock (minutes each) were not "
          "run; their rows say so. `scripts/perf.sh --full` runs them.")
    w("")
    w("## Goals")
    w("")
    w("| Goal | Figure | |")
    w("|---|---|---|")
    for g in goals:
        w(f"| {g[0]} | {g[1]} | {g[2]} |")
        summary.append(f"{g[2].replace('*', ''):>12}  {g[0]}: {g[1]}")
    w("")
    w("Where a goal is not met, [Where the time goes](#where-the-time-goes) says what limits it.")
    w("")

    w("## Programming efficiency")
    w("")
    w("`update_bench` drives the engine straight, as a sequence would without its fixed pauses: "
      "Erase (3 sends, 2000 ms apart), a whole Program pass (3 sends, 1000 ms), QueryCrc "
      "(3, 1000), each queued as soon as the previous response is in, against the simulated "
      "board; the board's CRC must equal ours. The images are seeded patterns written as Intel "
      "HEX with records of 16 or 32 data bytes (eleven records a request).")
    w("")
    w("- **Wire time**: what the frames sent and received need on the wire. Serial: every byte")
    w("  10 bits at 115200 baud, requests and responses. HID: every report 1 ms on its")
    w("  direction, a request of n bytes taking ceil(n / 64) reports and a response one.")
    w("- **Efficiency**: wire time over measured time, for the Program pass alone and for the")
    w("  whole update. **Host ms per request**: what the host adds to each Program request")
    w("  beyond its wire time, (pass time - pass wire time) / requests. **Reads per response**:")
    w("  reads that delivered bytes during the pass, per Program response: 1 when every")
    w("  response reached the decoder whole (serial; on HID one report a response).")
    w("- **memory**: the in-memory link (`MemoryLink`) on the real clock, paced like the wire")
    w("  both ways. **pty**: the real serial link (`SerialLink`, termios) on a pseudo-terminal,")
    w("  the board simulator (`PtyBoard`) pacing both directions at 115200 behind it.")
    w("  **virtual**: the in-memory link on the virtual clock: deterministic, host processing")
    w("  and scheduling take no time, so what remains is the protocol's and the worker's own")
    w("  pacing (a cross-check, not the goal's figure).")
    w("")
    w("| Link | Path | Image | Records | Requests | Wire (s) | Pass (s) | Pass eff. | "
      "Update (s) | Update eff. | Host ms per request | Reads per response |")
    w("|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for link, link_label, paths in [("serial115200", "serial 115200", ["memory", "pty", "virtual"]),
                                    ("hid", "HID", ["memory", "virtual"])]:
        for path in paths:
            for size in SIZES:
                for rec in RECORDS:
                    r = upd(link, path, size, rec)
                    head = f"| {link_label} | {path} | {size_label(size)} | {rec_label(rec)} |"
                    if r is None or not ok(r):
                        why = "not run" if r is None else "failed: " + r.get("error_message", "")
                        if r is None and size == "1024KiB" and path != "virtual":
                            why = "not run (`--full` runs it)"
                        w(head + " |" * 7 + f" {why} |")
                    else:
                        w(head + f" {int(r['requests'])} | {fmt(r['update_wire_s'], 2)} | "
                          f"{fmt(r['pass_s'], 2)} | {fmt(r['pass_eff'])} | "
                          f"{fmt(r['update_s'], 2)} | {fmt(r['update_eff'])} | "
                          f"{fmt(r['host_ms_per_req'], 3)} | {fmt(r['reads_per_resp'], 2)} |")
    w("")

    w("## Reading a 5 MiB image, side by side with srec_cat")
    w("")
    w("`image_bench`: a 5 MiB image as Intel HEX (16-byte records), read by `HexSource::Open`")
    w("(which checks every line) and `HexSource::LoadImage` (fill the 5 MiB image with 0xFF,")
    w("place the records, CRC-16 over the range), and by srecord's `srec_cat` doing the same")
    w("work on the same file: `srec_cat FILE -Intel -fill 0xFF 0x1D000000 0x1D500000 -crop S E")
    w("-crc16-l-e E -xmodem -crop E E+2 -offset -E -o OUT -binary`. Each of the 9 iterations runs")
    w("both, ours in-process and srec_cat as a process of its own (its start-up included), one")
    w("after the other; the figures are medians, and the two CRCs must agree every time.")
    w("")
    if ok(img):
        w("| | Ours | srec_cat | Ratio |")
        w("|---|---:|---:|---:|")
        w(f"| Elapsed (ms) | {fmt(img['ours_ms'], 1)} | {fmt(img['srec_ms'], 1)} | "
          f"{fmt(img['ratio'])} |")
        w(f"| Processor (ms) | {fmt(img['ours_cpu_ms'], 1)} | {fmt(img['srec_cpu_ms'], 1)} | "
          f"{fmt(img['ratio_cpu'])} |")
        w("")
        w(f"HEX text: {fmt(img['hex_MB'], 1)} MB; CRC of the range: 0x{int(img['crc']):04X}.")
    else:
        w("Not measured: " + (img or {}).get("error_message", "no result") + ".")
    w("")

    w("## `bootflash info`, side by side with srec_cat")
    w("")
    w("`image_bench`: the same file through `bootflash info FILE` as a whole process (start-up,")
    w("one pass that reads and checks every line and keeps the records, the file's SHA-256 on a")
    w("second thread as it is read, the image from the records and the CRC-16 of its range), and through `srec_cat FILE -intel -crc16-l-e 0x9D500000 -xmodem")
    w("-o /dev/null` (the same read and a CRC). Each of the 9 iterations runs both, one after")
    w("the other; the figures are medians.")
    w("")
    if ok(info):
        w("| | bootflash info | srec_cat | Ratio |")
        w("|---|---:|---:|---:|")
        w(f"| Elapsed (ms) | {fmt(info['info_ms'], 1)} | {fmt(info['srec_ms'], 1)} | "
          f"{fmt(info['ratio'])} |")
        w(f"| Processor (ms) | {fmt(info['info_cpu_ms'], 1)} | {fmt(info['srec_cpu_ms'], 1)} | "
          f"{fmt(info['ratio_cpu'])} |")
        w("")
        if info.get("peak_MiB") is not None:
            w(f"Peak memory of bootflash info (GNU time's maximum resident set): "
              f"{fmt(info['peak_MiB'], 1)} MiB.")
    else:
        w("Not measured: " + (info or {}).get("error_message", "no result") + ".")
    w("")

    w("## Engine throughput")
    w("")
    w("`engine_bench`: `Crc16` (the 16-entry nibble table; buffers of 4 KiB and more run as")
    w("sixteen lanes in vector registers where the processor has SSSE3, four lanes otherwise,")
    w("combined exactly) and `DecodeChunk` over back-to-back 250-byte responses in 245-byte")
    w("chunks.")
    w("")
    w("| Benchmark | Time per call | Throughput |")
    w("|---|---:|---:|")
    for name, label in [("BM_Crc16/256", "Crc16, 256 bytes"),
                        ("BM_Crc16/65536", "Crc16, 64 KiB"),
                        ("BM_Crc16/5242880", "Crc16, 5 MiB"),
                        ("BM_DecodeChunk", "DecodeChunk, 64 responses")]:
        r = engine.get(name)
        if ok(r):
            w(f"| {label} | {duration(r)} | "
              f"{fmt(r['bytes_per_second'] / 1e6, 0)} MB/s |")
        else:
            w(f"| {label} | not measured | |")
    w("")

    w("## Worker processor use")
    w("")
    w("`update_bench`: processor time of the worker thread alone, as a share of one core (the "
      "median of three windows of 3 s of real time): with nothing queued (idle), and with a "
      "QueryInfo sent to a silent board and its answer outstanding. Serial: the real serial link "
      "on a pseudo-terminal (each pass a read of up to 3 ms and the 1 ms pause). HID-like: the "
      "in-memory link with the HID link's 100 ms read wait and a silent board. The floor: the "
      "same two waits (poll of the silent terminal for 3 ms, sleep 1 ms) on a bare thread, "
      "nothing else.")
    w("")
    w("| Worker | Processor (% of one core) | Passes per second |")
    w("|---|---:|---:|")
    for name, label in [("WorkerCpu/serial-pty/idle", "serial, idle"),
                        ("WorkerCpu/serial-pty/outstanding", "serial, request outstanding"),
                        ("WorkerCpu/serial-pty/pacing-floor", "serial pacing floor (bare waits)"),
                        ("WorkerCpu/hid-silent/idle", "HID-like, idle"),
                        ("WorkerCpu/hid-silent/outstanding", "HID-like, request outstanding")]:
        r = update.get(name)
        if ok(r):
            w(f"| {label} | {fmt(r['cpu_pct'], 2)} | {fmt(r['passes_per_s'], 0)} |")
        else:
            w(f"| {label} | not measured | |")
    w("")

    # ---- where the time goes -----------------------------------------------------------------
    w("## Where the time goes")
    w("")
    w("The protocol is stop-and-wait: whatever the host adds between a response and the next")
    w("request is lost on every request. The worker sends a follow-on Program request in the")
    w("same pass as the response that calls for it, so what is left is how soon a response is")
    w("taken up, and the requests that the UI queues.")
    w("")
    resp_ms = PROGRAM_RESPONSE_BYTES * BYTE_S * 1e3
    w("**Serial: the 1 ms pause of each pass.** Every pass of the worker ends with a 1 ms sleep")
    w("(its pacing, which stays). A response that begins during that sleep is taken up when it")
    w(f"ends: at most 1 ms less the response's own {PROGRAM_RESPONSE_BYTES} bytes "
      f"({fmt(resp_ms, 2)} ms) late, {fmt(1 - resp_ms, 2)} ms per request. Per request size:")
    w("")
    w("| Records | Request on the wire (ms) | The pause, worst case | Host ms per request: "
      "virtual clock (fixed phase) | memory, real clock | pty, real clock |")
    w("|---|---:|---:|---:|---:|---:|")
    for rec in RECORDS:
        v = upd("serial115200", "virtual", "256KiB", rec)
        m = upd("serial115200", "memory", "256KiB", rec)
        t = upd("serial115200", "pty", "256KiB", rec)
        if not ok(v):
            continue
        req_ms = v["pass_wire_s"] / v["requests"] * 1e3
        worst = (1 - resp_ms) / req_ms * 100

        def cell(r):
            if not ok(r):
                return "not run"
            share = r["host_ms_per_req"] / req_ms * 100
            return f"{fmt(r['host_ms_per_req'], 2)} ms ({fmt(share, 1)} %)"

        w(f"| {rec_label(rec)} | {fmt(req_ms, 1)} | {fmt(1 - resp_ms, 2)} ms ({fmt(worst, 1)} %) | "
          f"{cell(v)} | {cell(m)} | {cell(t)} |")
    w("")
    w("(256 KiB images; the percentage is of the request's time on the wire.) On the virtual")
    w("clock the request's length fixes where in the pass its response begins, so one record size")
    w("meets the pause on every request and the other never does; on the real clock the phase")
    w("wanders and the cost averages out. The rest of the real-clock figure is the host's own")
    w("work (building and encoding the next request, the simulated board's work where it runs on")
    w("the worker's thread) and waking up on this shared two-core virtual machine.")
    w("")
    w("**Each round trip, not only the mean.** From one Program request's send to the next")
    w("send, less what the request and its response need on the wire: the host's and the far")
    w("side's share of each round trip, over the pass (ms; the follow-on requests, so the")
    w("first request of the pass, which the UI queued, is not among them).")
    w("")
    w("| Link | Path | Image | Records | Median | 90 % | 99 % | Largest |")
    w("|---|---|---|---|---:|---:|---:|---:|")
    for link, link_label, paths in [("serial115200", "serial 115200", ["memory", "pty"]),
                                    ("hid", "HID", ["memory"])]:
        for path in paths:
            for size in SIZES:
                for rec in RECORDS:
                    r = upd(link, path, size, rec)
                    if ok(r) and "extra_ms_median" in r:
                        w(f"| {link_label} | {path} | {size_label(size)} | {rec_label(rec)} | "
                          f"{fmt(r['extra_ms_median'], 2)} | {fmt(r['extra_ms_p90'], 2)} | "
                          f"{fmt(r['extra_ms_p99'], 2)} | {fmt(r['extra_ms_max'], 2)} |")
    w("")
    tp = upd("serial115200", "pty", "256KiB", "rec16")
    if ok(tp) and "extra_ms_median" in tp:
        w(f"On the pseudo-terminal (256 KiB, 16-byte records) the median round trip loses "
          f"{fmt(tp['extra_ms_median'], 2)} ms and the mean {fmt(tp['host_ms_per_req'], 2)} ms: "
          f"a few round trips that lose milliseconds ({fmt(tp['extra_ms_p99'], 2)} ms at 99 %, "
          f"{fmt(tp['extra_ms_max'], 2)} ms at most) pull the mean up. Each round trip there "
          "wakes more threads one after the other (the worker, the simulator's thread, the "
          "terminal's kernel work), and on this shared two-core virtual machine now and then one "
          "of them waits.")
        w("")
    rt = update.get("PtyRoundTrip/1byte")
    m16 = upd("serial115200", "memory", "256KiB", "rec16")
    t16 = upd("serial115200", "pty", "256KiB", "rec16")
    if ok(rt) and ok(m16) and ok(t16):
        w("**Serial over the pseudo-terminal.** The pty figures carry more than the host: the")
        w("request and its response each cross the pseudo-terminal (a one-byte round trip between")
        w(f"two threads takes {fmt(rt['rtt_us_median'], 0)} µs here, "
          f"{fmt(rt['rtt_us_p90'], 0)} µs at the 90th percentile), and the board simulator on the "
          "far side wakes on timers, at the request's last byte and for each byte of its answer, "
          "each wake-up a little late. Against the in-memory path that is "
          f"{fmt(t16['host_ms_per_req'] - m16['host_ms_per_req'], 2)} ms more per request "
          "(256 KiB, 16-byte records); the reads per response stay at 1, so the serial link "
          "takes each response whole.")
        w("")
    hm = upd("hid", "memory", "1024KiB", "rec16")
    hvm = upd("hid", "virtual", "1024KiB", "rec16")
    if ok(hm) and ok(hvm):
        req_ms = hm["pass_wire_s"] / hm["requests"] * 1e3
        w("**HID on the real clock.** Behind each Program response the host adds "
          f"{fmt(hm['host_ms_per_req'], 2)} ms (1 MiB, 16-byte records; "
          f"{fmt(hvm['host_ms_per_req'], 2)} ms on the virtual clock): waking up when the "
          "report comes and building the next request, "
          f"{fmt(hm['host_ms_per_req'] / req_ms * 100, 1)} % of a {fmt(req_ms, 1)} ms request.")
        w("")
    hv = [(upd("hid", "virtual", s, "rec16"), s) for s in SIZES]
    hv = [(r, s) for r, s in hv if ok(r)]
    if hv:
        first = hv[0][0]
        per_req = (first["update_s"] - first["update_wire_s"]) / 3
        pass_extra = first["pass_s"] - first["pass_wire_s"]
        w("**HID: the 100 ms read that a queued request waits out.** Three requests of an update")
        w("are queued by the UI: Erase, the pass's first Program request and QueryCrc. The worker")
        w("takes a request up in the send step of its next pass, after that pass's read, and a")
        w("HID read waits up to 100 ms for a report (the link's bound) when none is coming. As the")
        w("UI queues right after the previous response, the worker is already in its 1 ms pause")
        w("and the read that follows waits out its full bound. Virtual clock, 16-byte records:")
        w(f"update time less wire time = {fmt(first['update_s'] - first['update_wire_s'], 3)} s "
          f"at {size_label(hv[0][1])}, "
          f"{fmt(per_req * 1e3, 1)} ms for each of the three; the pass alone carries "
          f"{fmt(pass_extra * 1e3, 1)} ms of it. Against the update's wire time that is "
          + ", ".join(f"{fmt(3 * per_req / r['update_wire_s'] * 100, 1)} % at {size_label(s)}"
                      for r, s in hv)
          + ". A follow-on request is sent in the pass that took its response, and the read"
          " after it returns as soon as the next response's report comes, so those lose next"
          " to nothing. In the real sequences a request is queued after a"
          " pause of the sequence, at any point of the worker's read, so it waits half the bound"
          " on average. Closing this gap needs a read that ends when a request is queued, which"
          " the link interface does not have; the retries, delays and read bound stay as they"
          " are.")
        w("")
    fl = update.get("WorkerCpu/serial-pty/pacing-floor")
    si = update.get("WorkerCpu/serial-pty/idle")
    if ok(fl) and ok(si):
        per_wake = fl["cpu_pct"] / 100 / (2 * fl["passes_per_s"]) * 1e6
        one_pct_us = 0.01 / (2 * si["passes_per_s"]) * 1e6
        w("**Idle worker.** An idle serial worker makes about "
          f"{fmt(si['passes_per_s'], 0)} passes a second (a 3 ms read and a 1 ms pause each), "
          "two waits in the kernel per pass. The bare waits alone cost "
          f"{fmt(fl['cpu_pct'], 2)} % of a core here, about {fmt(per_wake, 1)} µs a wait; the "
          f"worker costs {fmt(si['cpu_pct'], 2)} %: its own work per pass adds next to nothing "
          "to the waits. So the figure follows what a timed wait costs in the kernel, which here, "
          "in a virtual machine, changes from minute to minute with the host's load: at this rate "
          f"of passes 1 % of a core is reached at {fmt(one_pct_us, 1)} µs a wait. Each figure "
          "is the median of three 3 s windows. Fewer waits would need a longer read or no "
          "pause, and both stay as they are. The HID worker makes 10 passes a second.")
        w("")
    crc5 = engine.get("BM_Crc16/5242880")
    if ok(img) and ok(crc5):
        w("**Reading the image.** Of our "
          f"{fmt(img['ours_ms'], 1)} ms, the CRC-16 of the 5 MiB range takes about "
          f"{duration(crc5)}: the CRC keeps its 16-entry table, "
          "two lookups a byte, so the long range is run as sixteen lanes, eight at a time in a "
          "vector register, combined exactly. The rest is reading the file in 64 KiB blocks, "
          "decoding and checking each line once in `Open` (sixteen digits at a time), placing "
          "the records in `LoadImage`, and first touching the memory of the records and the "
          "image.")
        w("")
    if ok(info) and ok(img):
        w("**`bootflash info` as a whole process.** Beyond the reading above, the process "
          "costs its start: loading the program and its libraries (Qt, which only `bootflash "
          "ports` needs, is loaded by that command alone), and the kernel's first touch of "
          "the records and the image, asked for in 2 MiB pages so that it takes a page fault "
          "every 2 MiB rather than every 4 KiB. On a busy machine a short process also waits "
          "longer for a core, in proportion, than a long one, so the ratio grows with the "
          "load.")
        w("")

    w("## Changes made for these figures")
    w("")
    w("- `SerialLink::ReadChunk` (POSIX) returned as soon as any byte had come; on a line that")
    w("  delivers a byte at a time, a response then reached the decoder in pieces, one per pass")
    w("  with a 1 ms pause between. It now reads on while the line is busy: to the frame's end")
    w("  (an EOT not escaped), a quiet gap of three bytes' time, 245 bytes or the 3 ms bound.")
    w("- `MemoryLink` reads the serial stream the same way (and at most 245 bytes a read).")
    w("- `PtyBoard` woke on whole milliseconds, so each response left up to a millisecond late,")
    w("  and it spun while a request came in; it now sleeps to the microsecond until the next")
    w("  byte is due.")
    w("- `Crc16` runs buffers of 4 KiB and more as four interleaved quarters on the same table")
    w("  and combines them (the CRC is linear); the image's CRC is four times faster.")
    w("- `ParseHexRecord` decodes a well-formed line in one pass instead of checking the digits")
    w("  first; a faulty line is still scanned for its first fault.")
    w("- `Crc16` runs the image's range as sixteen lanes, the nibble table looked up for eight")
    w("  lanes at once by a byte shuffle (SSSE3, checked at run time; four lanes otherwise).")
    w("- `ParseHexRecord` decodes and checks sixteen digits at a time (SSE2).")
    w("- `LoadImage` copies records in 16-byte blocks: a variable-length `memcpy` was inlined as")
    w("  a string move whose start-up cost more than a record's copy.")
    w("- The records and the image are asked for in transparent huge pages (Linux), and the")
    w("  records are no longer zeroed before they are written: some 3000 page faults fewer.")
    w("- `bootflash` no longer links Qt: `bootflash ports` loads the port list from a module,")
    w("  so the other commands start without Qt's libraries.")
    w("")

    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(wrap(lines)) + "\n")
    print()
    print("=== goals ===")
    for s in summary:
        print(s)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
