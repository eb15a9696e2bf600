#!/usr/bin/env python3
"""The yardstick for trace-export: a script that splits each record line of a trace file and
writes one Chrome trace event per record with json.dumps, streaming like the tool.

    python3 json_dumps_export.py TRACE_FILE > timeline.json
"""
import json
import sys


def main(path):
    out = sys.stdout
    out.write('{"traceEvents":[\n')
    first = True
    with open(path, encoding="utf-8", errors="replace") as trace:
        for line in trace:
            if not line.startswith(("[", "*")):
                continue
            head, sep, tail = line.rstrip("\n").partition("] ")
            if not sep:
                continue
            fields = tail.split(None, 3)
            if len(fields) < 4:
                continue
            thread, level, mark, rest = fields
            name, _, message = rest.partition(": ")
            seconds, _, micros = head.lstrip("[* ").split(" :")[0].partition(".")
            try:
                ts = float(seconds) * 1e6 + float(micros or 0)
            except ValueError:
                continue
            event = {"name": name.split("  <-- ")[0], "cat": level, "tid": thread,
                     "ph": {"/": "B", "\\": "E"}.get(mark, "i"), "ts": ts}
            if message:
                event["args"] = {"message": message}
            out.write(("" if first else ",\n") + json.dumps(event))
            first = False
    out.write("\n]}\n")


if __name__ == "__main__":
    main(sys.argv[1])
