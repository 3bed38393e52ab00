#!/usr/bin/env python3
"""Writes a .tar.gz whose members a JSON list describes: name, type (file, dir, symlink,
hardlink, chardev), data, link, size (a file of that many zero bytes)."""

import io
import json
import sys
import tarfile

TYPES = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "chardev": tarfile.CHRTYPE}

with tarfile.open(sys.argv[1], "w:gz") as archive:
    for member in json.loads(sys.argv[2]):
        info = tarfile.TarInfo(member["name"])
        info.type = TYPES[member.get("type", "file")]
        info.mode = member.get("mode", 0o755 if info.type == tarfile.DIRTYPE else 0o644)
        info.linkname = member.get("link", "")
        data = member.get("data", "").encode()
        if "size" in member:
            data = b"\0" * member["size"]
        if info.type == tarfile.REGTYPE:
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
        else:
            archive.addfile(info)
