#!/bin/sh
# Stands in for the system's log tool: records its process id, prints its arguments, then a numbered line every few
# milliseconds until it is ended.
echo "$$" >> "$FAKE_LOG_TOOL_PIDS"
echo "arguments: $*"
i=0
while :; do
  i=$((i + 1))
  echo "line $i of a log that never ends"
  sleep 0.01
done
