"""Runs the steps of the demo in the order of their names, each in a lab of its own.

A step is a file NN-name.py here. Its docstring is its title, and its `show(lab)` builds a network
with the helpers of tests/network and reports with those of telling.py.
"""

import runpy
import sys
import tempfile
from pathlib import Path

from lab import Lab

steps = {path.stem[3:]: path for path in sorted(Path(__file__).parent.glob("[0-9][0-9]-*.py"))}
chosen = sys.argv[1:] or list(steps)
if unknown := [name for name in chosen if name not in steps]:
    sys.exit(f"no step named {unknown[0]}; there are: {', '.join(steps)}")

for name in chosen:
    step = runpy.run_path(str(steps[name]))
    print(f"\n== {step['__doc__']}")
    with tempfile.TemporaryDirectory() as directory, Lab(directory) as lab:
        step["show"](lab)
print("\nDone. The networks were private, and nothing is left of them.")
