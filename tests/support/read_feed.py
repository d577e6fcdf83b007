#!/usr/bin/env python3
"""Reads an Atom feed with feedparser and prints what a feed reader saw, as
JSON: whether it complained (bozo), the feed's title, id, link and updated
time, and each entry's title, link, id, updated time and summary.

    read_feed.py FEED

Exits 77 when feedparser is not installed."""
import json
import sys

try:
    import feedparser
except ImportError:
    print("feedparser is not installed (Debian: python3-feedparser)", file=sys.stderr)
    sys.exit(77)

parsed = feedparser.parse(sys.argv[1])
feed = parsed.feed
print(json.dumps({
    "bozo": parsed.bozo,
    "complaint": str(parsed.get("bozo_exception", "")),
    "version": parsed.version,
    "title": feed.get("title"),
    "id": feed.get("id"),
    "link": feed.get("link"),
    "updated": feed.get("updated"),
    "entries": [{
        "title": e.get("title"),
        "link": e.get("link"),
        "id": e.get("id"),
        "updated": e.get("updated"),
        "summary": e.get("summary"),
    } for e in parsed.entries],
}))
