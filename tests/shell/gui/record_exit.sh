#!/bin/sh
# record_exit.sh FILE PROGRAM ARGS...: runs PROGRAM and writes its exit code to FILE, so a test
# can see how a program that WebKitWebDriver started has ended.
file=$1
shift
"$@"
code=$?
echo "$code" > "$file.tmp" && mv "$file.tmp" "$file"
exit "$code"
