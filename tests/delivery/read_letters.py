#!/usr/bin/python3
"""Reads the saved messages of the test SMTP server with Python's email package and prints one JSON
object per message: subject, from, to, the envelope recipients, the text part's charset and text, and
the attachments' names and MD5 digests, as "LETTER" followed by tab-separated lines, line breaks in
values written as "\\n"."""
import email
import email.policy
import hashlib
import os
import sys

folder = sys.argv[1]
out = []
for name in sorted(n for n in os.listdir(folder) if n.endswith(".eml")):
    with open(os.path.join(folder, name), "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    with open(os.path.join(folder, name[:-4] + ".rcpt")) as f:
        rcpt = f.read().split("\n")
    text_part = None
    atts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get_content_disposition() == "attachment":
            data = part.get_payload(decode=True)
            atts.append({"name": part.get_filename(), "md5": hashlib.md5(data).hexdigest().upper()})
        elif part.get_content_type() == "text/plain" and text_part is None:
            text_part = part
    out.append({
        "subject": str(msg["subject"]),
        "from": str(msg["from"]),
        "to": str(msg["to"]),
        "rcpt": rcpt,
        "date": str(msg["date"]),
        "message_id": str(msg["message-id"]),
        "charset": text_part.get_content_charset() if text_part else "",
        "text": text_part.get_content() if text_part else "",
        "attachments": atts,
    })


def flat(v):
    return str(v).replace("\r\n", "\n").replace("\n", "\\n").replace("\t", " ")


for m in out:
    print("LETTER")
    for key in ("subject", "from", "to", "date", "message_id", "charset", "text"):
        print("%s\t%s" % (key, flat(m[key])))
    print("rcpt\t%s" % ",".join(m["rcpt"]))
    for a in m["attachments"]:
        print("attach\t%s\t%s" % (flat(a["name"]), a["md5"]))
