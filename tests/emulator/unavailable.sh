# Sourced by the emulator scripts. `unavailable WHAT REASON` ends the script:
# exit 77 (CTest's skip) with the reason, or, in CI (CI=true), a failure, since
# there a missing emulator must never pass as a skip.
unavailable() {
  if [[ ${CI:-} == true ]]; then
    echo "$1 can't be had: $2"
    exit 1
  fi
  echo "$1 skipped: $2"
  exit 77
}
