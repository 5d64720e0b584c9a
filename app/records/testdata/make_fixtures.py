#!/usr/bin/env python3
"""Writes the golden files from the same sample records as samples.cpp, with Python's own
JSON writer: indent=2 is exactly our file form, (',', ':') our compact form. Keeping the
expected texts independent of our writers is the point; rerun after changing the samples."""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
LYRICS = ["looking", "synced", "plain", "instrumental", "missing", "unreachable"]


def nth(stem, i):
    return f"{stem} {i}"


def wish(i):
    w = {
        "uri": "spotify:track:" + "a" * (22 - len(str(i))) + str(i),
        "title": "Don't \"Stop\" Me Now" if i % 7 == 0 else nth("Song", i),
        "artist": "Björk, Sigur Rós" if i % 4 == 0 else nth("Band", i),
        "lengthMs": 180000 + i * 1337,
        "lyrics": LYRICS[i % 6],
    }
    if i % 9 == 0:
        w["lucky"] = True
    return w


def entry(i):
    e = {"id": 1000 + i, "singer": "Zoë \U0001F3A4" if i % 11 == 0 else nth("Singer", i)}
    if i % 3 == 0:
        e["guest"] = i
    if i % 5 == 0:
        e["rival"] = nth("Rival", i)
    e.update(wish(i))
    return e


def settings():
    return {
        "output": "Speakers \"Living room\"", "microphone": "USB Mic", "secondMicrophone": None,
        "ownVudev": True, "vocals": 0.25, "volume": 0.8, "master": 0.9, "micVolume": 0.55,
        "secondMicVolume": 0.3, "echo": 0.35, "effect": "hall", "boardVolume": 0.6, "echoOnly": True,
        "lyricsOffsetMs": -250, "autoNext": False, "pauseSeconds": 30, "walkOn": None, "applause": False,
        "theme": "christmas", "guided": True, "uiScale": 1.25,
    }


def default_settings():
    return {
        "output": None, "microphone": None, "secondMicrophone": None, "ownVudev": False, "vocals": 0.0,
        "volume": 0.5, "master": 1.0, "micVolume": 0.4, "secondMicVolume": 0.4, "echo": 0.35,
        "effect": "natural", "boardVolume": 0.6, "echoOnly": False, "lyricsOffsetMs": 0, "autoNext": True,
        "pauseSeconds": 15, "walkOn": "drum_roll", "applause": True, "theme": "club", "guided": False,
        "uiScale": 1.0,
    }


def rules(wishes=True, reactions=True, photos=True, no_approval=False, each=3):
    return {"wishes": wishes, "reactions": reactions, "photos": photos, "noApproval": no_approval, "songsEach": each}


def sung(singer, title, artist, applause, rival):
    s = {"singer": singer, "title": title, "artist": artist, "applause": applause}
    if rival:
        s["rival"] = True
    return s


def waiting(id_, guest, singer, fans, song):
    w = {"id": id_, "guest": guest, "singer": singer, "fans": fans}
    w.update(song)
    return w


def party():
    return {
        "code": "k7m2pq9xzrab", "name": "Anna's 30th \u2603", "opened": 1800000000, "folder": "Anna's 30th",
        "rules": rules(True, False, True, True, 5),
        "wishes": {
            "last_id": 42,
            "waiting": [waiting(40 + i, 7 + i, "Tab\there" if i == 1 else nth("Guest", i),
                                [] if i == 0 else [1, 2, i], wish(i + 8)) for i in range(3)],
            "declined": [{"id": 12, "guest": 3, "title": "Macarena"}, {"id": 15, "guest": 4, "title": "Song \\ 2"}],
        },
        "sung": [sung("Anna", "Jolene", "Dolly Parton", 87, False), sung("Ben", "Jolene", "Dolly Parton", None, True),
                 sung("Cleo", "Toxic", "Britney Spears", 0, False)],
        "removed_guests": [5], "removed_photos": [],
    }


def recap(i):
    return {
        "name": nth("Party", i), "songs": 12 + i, "singers": 5,
        "loudest": [{"singer": "Anna", "applause": 100}, {"singer": "Ben", "applause": 91},
                    {"singer": "Zoë", "applause": 7}],
        "busiest": {"singer": "Anna", "songs": 4} if i % 2 == 0 else None,
    }


def past_parties():
    out = []
    for i in range(2):
        out.append({"opened": 1700000000 + i * 86400, "folder": nth("Party", i), "recap": recap(i),
                    "sung": [sung("Anna", "Jolene", "Dolly Parton", 87, False),
                             sung("Ben", "Jolene", "Dolly Parton", 60, True)]})
    out[1]["recap"]["loudest"] = []
    out[1]["sung"] = []
    return out


def rooms():
    return [
        {"code": "k7m2pq9xzrab", "opened": 1700000000, "folder": "Party 0", "ended": 1700020000, "recap": recap(0),
         "told": True},
        {"code": "abcdefghijk2", "opened": 1700086400, "folder": "Party 1", "ended": 1700100000, "recap": recap(1),
         "told": False},
    ]


def songs():
    return {"bohemian rhapsody\nqueen": {"key": -2, "tempo": 0.9}, "jolene\x1fdolly parton": {"key": 3, "tempo": 1.0},
            "zoë": {"key": 0, "tempo": 0.85}}


def empty_view():
    return {
        "sound": {"mode": "off", "loading": False, "muted": False, "loudness": None, "behindMs": 0.0, "dropouts": 0,
                  "problem": None},
        "mic": {"on": False, "peak": 0.0, "problem": None},
        "secondMic": None,
        "party": {"singing": None, "applause": None, "verdict": None, "next": None, "lineup": [], "problem": None},
        "doors": None, "recap": None, "wheel": None, "version": "0.4.0", "update": {"state": "unknown"}, "song": None,
        "spotify": {"signedIn": False, "signingIn": False}, "settings": default_settings(),
    }


def busy_view():
    r = recap(0)
    return {
        "sound": {"mode": "ai", "loading": False, "muted": False, "loudness": 0.42, "behindMs": 183.5, "dropouts": 3,
                  "problem": None},
        "mic": {"on": True, "peak": 0.73, "problem": None},
        "secondMic": {"on": False, "peak": 0.0, "problem": {"code": "mic_gone"}},
        "party": {
            "singing": entry(5),
            "applause": {"entry": entry(5), "singer": "Rival 5", "first": 64, "score": 71, "leftMs": 2500},
            "verdict": {"entry": entry(10), "scores": [64, 71]},
            "next": {"entry": entry(6), "startsInMs": 12000, "photo": 17},
            "lineup": [entry(20 + i) for i in range(200)],
            "problem": {"code": "slow_down", "detail": 30},
        },
        "doors": {
            "name": "Anna's 30th \u2603", "link": "https://guests.example/join/k7m2pq9xzrab", "online": True,
            "refused": False, "opened": 1800000000, "openHours": 3, "rules": rules(),
            "guests": [{"id": i + 1, "name": nth("Guest", i), "here": i % 4 != 0} for i in range(50)],
            "wishes": [waiting(i + 1, i % 50 + 1, nth("Guest", i % 50), [f + 2 for f in range(i % 4)], wish(300 + i))
                       for i in range(100)],
            "photos": [{"id": i + 1, "guest": i % 50 + 1, "name": nth("Guest", i % 50), "me": i % 10 == 0}
                       for i in range(300)],
        },
        "recap": {"opened": 1700000000, "name": r["name"], "songs": r["songs"], "singers": r["singers"],
                  "loudest": r["loudest"], "busiest": r["busiest"], "photos": [1, 2, 3, 5, 8]},
        "wheel": {"id": 7, "slices": ["Anna", "Ben", "Cleo"], "winner": 1, "spunMs": 2400},
        "version": "0.4.0",
        "update": {"state": "found", "version": "0.5.0", "notes": "Faster \"AI\"\nand more"},
        "song": {"version": 9, "title": "Jolene", "artist": "Dolly Parton", "lengthMs": 161000, "heardMs": -120,
                 "playing": True, "lyrics": "synced",
                 "gap": {"version": 9, "fromMs": 40000, "hushMs": 41000, "untilMs": 52000}, "key": -2, "tempo": 0.9,
                 "speed": 0.9},
        "spotify": {"signedIn": True, "signingIn": False},
        "settings": settings(),
    }


def lineup():
    return {"lastId": 1005, "entries": [entry(i) for i in range(6)]}


def write(name, text):
    with open(os.path.join(HERE, name), "w", encoding="utf-8", newline="") as f:
        f.write(text)


def file_form(value):
    return json.dumps(value, indent=2, ensure_ascii=False)


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


write("settings.json", file_form(settings()))
write("lineup.json", file_form(lineup()))
write("songs.json", file_form(songs()))
write("party.json", file_form(party()))
write("parties.json", file_form(past_parties()))
write("rooms.json", file_form(rooms()))
write("view_empty.json", compact(empty_view()))
write("view_busy.json", compact(busy_view()))
