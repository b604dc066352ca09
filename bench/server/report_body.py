#!/usr/bin/env python3
"""Writes the form body of a typical report (header lines, a 12-hop table with one
problem hop, Cyrillic, CR LF) in the desktop program's encoding."""
import sys

lines = [
    "Публичный IP источника : 5.6.7.8",
    "CIDR источника         : 5.6.0.0/16",
    "FirstIP источника      : 5.6.0.0",
    "LastIP источника       : 5.6.255.255",
    "Имя источника          : client.test",
    "Объект трассировки     : game.test",
    "Дата трассировки       : 2026.12.15 20:31:05",
    "Критерии качества сети : Высокие ( Loss >= 1..4 % )",
    "Версия mtr-korvane     : 0.1.0.141",
    "Режим ForceSendReport  : Off",
    "",
    "     Host           Loss%    Snt ",
]
for i in range(1, 13):
    host = "31.0.%d.1" % i
    row = "%4d %-14s %5.1f%%     10 " % (i, host, 10.0 if i == 7 else 0.0)
    if i == 7:
        row = '<span style="color:white; background:red;">' + row + "</span>"
    lines.append(row)
lines += ["", '<span style="color:#FFFFFF;background:#990000;">#   7 Loss: 10.0% 31.0.7.1</span>']
text = "\r\n".join(lines) + "\r\n"
keep = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$'()*,")


def enc(s):
    return "".join(chr(b) if b in keep else "%%%02X" % b for b in s.encode())


sys.stdout.write("host=game.test&text=" + enc(text))
