#!/usr/bin/env bash
# Checks a manual page the way its readers' tools see it: groff with every warning on and mandoc's
# lint must have nothing to say, and no @NAME@ of the template may be left unfilled.
# Usage: check_manual_page.sh PAGE
set -uo pipefail
page=$1
[[ -s $page ]] || { echo "FAILED: $page is missing or empty"; exit 1; }
report=$(
  groff -man -ww -z "$page" 2>&1 || echo "groff failed"
  mandoc -T lint "$page" 2>&1 || echo "mandoc failed"
  grep -n '@[A-Z_]*@' "$page"
)
if [[ -n $report ]]; then
  echo "FAILED: $page"
  echo "$report"
  exit 1
fi
echo "$page: groff -man -ww and mandoc -T lint report nothing"
