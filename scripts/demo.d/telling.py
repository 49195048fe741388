"""What the steps of the demo have in common."""

import json
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def say(topic, text):
    print(f"  {topic:<10}{text}")


def run_example(lab, node, name):
    """Starts the relay in `node` on a file of examples/."""
    say("relay", f"dhcp-relay run --state examples/{name}")
    return lab.relay(node, json.loads((EXAMPLES / name).read_text()))


def say_counters(relay):
    counters = relay.counters()
    for topic, kind in (("counters", "Requests"), ("", "Replies")):
        counts = (f"{counters[f'total{kind}{event}']} {event.lower()}"
                  for event in ("Received", "Forwarded", "Dropped"))
        say(topic, f"{kind.lower()}: {', '.join(counts)}")
