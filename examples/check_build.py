"""Labels or verifies a device build: python3 check_build.py label|verify SCATTER_XML"""
import sys
import threading

import korvix_images_checker as kic


def show(name, percent, done):
    # Standard error: what reaches standard output during a call is the library's message.
    print(f"{name} {percent} % ({done} bytes)", file=sys.stderr)


operation = {"label": kic.label, "verify": kic.verify}[sys.argv[1]]
stop = threading.Event()
watchdog = threading.Timer(600, stop.set)  # give up after ten minutes
watchdog.start()
try:
    outcome = operation(sys.argv[2], progress=show, cancel=stop)
finally:
    watchdog.cancel()
if outcome.result != kic.Result.OK:
    print(f"{outcome.result.name}: {outcome.message}")  # FAILED: Image checksum mismatch: "..."
sys.exit(0 if outcome.result == kic.Result.OK else 1)
