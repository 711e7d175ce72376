#!/usr/bin/env python3
"""scripts/test.sh refuses a build folder configured for another target
before it installs or builds anything: CMake would keep the folder's
compilers and the run would test this machine's code while claiming ARM."""
import os
import subprocess
import sys
import tempfile

# (archiver in the folder's cache, KVR_TARGET asked for)
MISMATCHES = [
    ("/usr/bin/ar", "arm64"),
    ("/usr/bin/ar", "armhf"),
    ("/usr/bin/aarch64-linux-gnu-ar", ""),
    ("/usr/bin/aarch64-linux-gnu-ar", "armhf"),
    ("/usr/bin/arm-linux-gnueabihf-ar", "arm64"),
]


def main():
    script = os.path.join(sys.argv[1], "scripts", "test.sh")
    failures = 0
    for archiver, target in MISMATCHES:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "CMakeCache.txt"), "w") as cache:
                cache.write(f"CMAKE_AR:FILEPATH={archiver}\n")
            env = dict(os.environ, KVR_TARGET=target)
            run = subprocess.run(["bash", script, folder], env=env, capture_output=True, text=True, timeout=60)
            expected = target or "native"
            if run.returncode != 2 or f"not {expected}" not in run.stderr or os.listdir(folder) != ["CMakeCache.txt"]:
                print(f"FAIL {archiver} asked {expected!r}: rc {run.returncode}, {run.stderr.strip()!r}")
                failures += 1
    print(f"{len(MISMATCHES) - failures} of {len(MISMATCHES)} mismatched folders refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
