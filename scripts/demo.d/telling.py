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


def say_exchange(client, topic="exchange", start=0):
    """The DHCPv4 messages in the client's log from the line `start` on; returns where they end."""
    lines = client.log.read_text().splitlines()
    shown = [line.split(" port ")[0] for line in lines[start:] if line.startswith("DHCP")]
    for index, line in enumerate(shown):
        say("" if index else topic, line)
    return len(lines)


def say_counters(relay):
    counters = relay.counters()
    for topic, kind in (("counters", "Requests"), ("", "Replies")):
        counts = (f"{counters[f'total{kind}{event}']} {event.lower()}"
                  for event in ("Received", "Forwarded", "Dropped"))
        say(topic, f"{kind.lower()}: {', '.join(counts)}")
