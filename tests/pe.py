"""Reads what a PE image, powers.exe, says of itself: its link time and its resources."""

import struct


def pe_resources(path):
    """A PE image's link time stamp and resources, {(type, name, language): data}."""
    with open(path, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0"
    sections, stamp = struct.unpack_from("<2xHI", image, pe + 4)
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    # The resource table is the third data directory, after 112 bytes in PE32+.
    directory = optional + (112 if struct.unpack_from("<H", image, optional)[0] == 0x20B else 96)
    table = struct.unpack_from("<I", image, directory + 16)[0]
    for n in range(sections):
        size, address, _, raw = struct.unpack_from("<4I", image, optional + optional_size + 40 * n + 8)
        if address <= table < address + size:
            break
    else:
        return stamp, {}

    def at(rva):
        return rva - address + raw

    root = at(table)

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", image, offset + 12)
        for k in range(named + numbered):
            yield struct.unpack_from("<II", image, offset + 16 + 8 * k)

    resources = {}
    for kind, names in entries(root):
        for name, languages in entries(root + (names & 0x7FFFFFFF)):
            for language, leaf in entries(root + (languages & 0x7FFFFFFF)):
                rva, size = struct.unpack_from("<II", image, root + leaf)
                resources[kind, name, language] = image[at(rva):at(rva) + size]
    return stamp, resources


def version_info(block):
    """The fixed part of a VS_VERSIONINFO block and its strings, by key."""
    strings = {}

    def walk(start, end):
        fixed = None
        while start < end:
            length, value_length, is_text = struct.unpack_from("<3H", block, start)
            key_end = start + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[start + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            size = value_length * 2 if is_text else value_length
            if is_text and size:
                strings[key] = block[value:value + size].decode("utf-16-le").rstrip("\0")
            elif key == "VS_VERSION_INFO":
                fixed = struct.unpack_from("<13I", block, value)
            walk((value + size + 3) & ~3, start + length)
            start = (start + length + 3) & ~3
        return fixed

    return walk(0, len(block)), strings
