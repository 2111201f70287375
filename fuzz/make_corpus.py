#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/.

Run it again after changing a seed or an input layout: it replaces every file in the three
corpus folders. Input layouts, as the targets read them:
  decode_chunk      repeated [chunk size byte (mod 246)][that many stream bytes]
  hex_source        the file itself
  boardsim_request  [control byte][payload]: bits 0-5 the chunk size less one; bit 7 clear, the
                    payload is the host's byte stream; set, it is a list of request bodies, each
                    [length less one][body], that the target frames itself
"""

import binascii
import pathlib

SOH, EOT, DLE = 0x01, 0x04, 0x10
HERE = pathlib.Path(__file__).resolve().parent


def crc16(data):
    return binascii.crc_hqx(bytes(data), 0)  # polynomial 0x1021, start 0, no reflection


def frame(body):
    crc = crc16(body)
    out = bytearray([SOH])
    for b in bytes(body) + bytes([crc & 0xFF, crc >> 8]):
        if b in (SOH, EOT, DLE):
            out.append(DLE)
        out.append(b)
    out.append(EOT)
    return bytes(out)


def chunks(*parts):
    """decode_chunk layout: each part becomes one chunk (at most 245 bytes)."""
    out = bytearray()
    for part in parts:
        assert len(part) <= 245
        out.append(len(part))
        out += part
    return bytes(out)


def record(rtype, offset, data=b""):
    raw = bytes([len(data), offset >> 8, offset & 0xFF, rtype]) + bytes(data)
    raw += bytes([(-sum(raw)) & 0xFF])
    return ":" + raw.hex().upper()


def hex_file(lines, eol="\n", final_eol=True):
    text = eol.join(lines) + (eol if final_eol else "")
    return text.encode("ascii")


def u32(v):
    return v.to_bytes(4, "little")


def decode_chunk_seeds():
    info = frame([0x01, 0x01, 0x00])
    erase = frame([0x02])
    program = frame([0x03])
    query_crc = frame([0x04, 0xC3, 0x31])
    run = frame([0x05])
    stuffed = frame([0x04, 0x10, 0x01, 0x04])
    longest = frame([0x03] + [0x55] * 249)  # 250-byte body: the longest that is accepted
    too_long = frame([0x03] + [0x55] * 250)
    split_at = info.index(DLE) + 1
    return {
        "query_info": chunks(info),
        "erase": chunks(erase),
        "program": chunks(program),
        "query_crc": chunks(query_crc),
        "run_application": chunks(run),
        "stuffed_control_bytes": chunks(stuffed),
        "split_escape": chunks(info[:split_at], info[split_at:]),
        "byte_at_a_time": chunks(*[bytes([b]) for b in erase]),
        "two_frames_one_chunk": chunks(erase + info, program),
        "empty_chunks": chunks(b"", erase[:2], b"", erase[2:]),
        "noise_then_frame": chunks(bytes([0x55, 0xAA, EOT, 0x33]) + erase),
        "lone_dle_swallows_frame": chunks(bytes([0x55, DLE]) + erase, erase),
        "bad_crc_then_frame": chunks(bytes([SOH, 0x02, 0x20, 0x42, EOT]), erase),
        "longest_body": chunks(longest[:200], longest[200:]),
        "body_too_long": chunks(too_long[:200], too_long[200:]),
    }


def hex_source_seeds():
    data16 = bytes(range(16))
    base = [record(4, 0, b"\x1d\x00"), record(0, 0x0000, data16), record(0, 0x0010, data16[::-1])]
    eof = record(1, 0)
    return {
        "linear_lf.hex": hex_file(base + [eof]),
        "linear_crlf.hex": hex_file(base + [eof], eol="\r\n"),
        "no_final_line_end.hex": hex_file(base + [eof], final_eol=False),
        "kseg_base.hex": hex_file([record(4, 0, b"\x9d\x00"), record(0, 0x0100, b"\x01\x04\x10\xff"), eof]),
        "segment_address.hex": hex_file([record(2, 0, b"\x10\x00"), record(4, 0, b"\x1d\x00"),
                                         record(0, 0x0004, b"\xaa\xbb\xcc"), eof]),
        "boot_flash.hex": hex_file(base + [record(4, 0, b"\x1f\xc0"), record(0, 0, data16), eof]),
        "start_address_resets_base.hex": hex_file(base + [record(5, 0, b"\x9d\x00\x10\x00"),
                                                          record(3, 0, b"\x00\x00\x00\x00"), eof]),
        "trailing_empty_lines.hex": hex_file(base + [eof, "", ""]),
        "end_of_window.hex": hex_file([record(4, 0, b"\x1d\x4f"), record(0, 0xFFF0, data16), eof]),
        "bad_checksum.hex": hex_file(base[:1] + [base[1][:-2] + "00", eof]),
        "odd_digits.hex": hex_file(base[:1] + [base[1][:-1], eof]),
        "not_hex_digit.hex": hex_file(base[:1] + [base[1][:9] + "G" + base[1][10:], eof]),
        "count_mismatch.hex": hex_file(base[:1] + [":05000000" + data16[:4].hex() + "00", eof]),
        "empty_line_between.hex": hex_file(base[:2] + ["", base[2], eof]),
        "no_colon.hex": hex_file(base[:2] + [base[2][1:], eof]),
        "below_window.hex": hex_file([record(4, 0, b"\x1c\xff"), record(0, 0xFFF0, data16), eof]),
        "beyond_window.hex": hex_file([record(4, 0, b"\x1d\x4f"), record(0, 0xFFF8, data16), eof]),
        "unknown_type.hex": hex_file(base + [record(6, 0), eof]),
        "long_record.hex": hex_file([record(4, 0, b"\x1d\x00"), record(0, 0, bytes(range(255))), eof]),
    }


def bodies(*items):
    """boardsim_request framed payload: each body behind its length less one."""
    return b"".join(bytes([len(b) - 1]) + bytes(b) for b in items)


def boardsim_request_seeds():
    records = [record(4, 0, b"\x1d\x00"), record(0, 0, bytes(range(16))), record(1, 0)]
    program_body = b"\x03" + b"".join(bytes.fromhex(r[1:]) for r in records)
    program = frame(program_body)
    query = [0x04] + list(u32(0x9D000000) + u32(16)) + [0x00, 0x00]
    boot_records = [record(4, 0, b"\x1f\xc0"), record(0, 0x0FF0, b"\x00" * 8),
                    record(2, 0, b"\x10\x00"), record(0, 0x0010, b"\x5a" * 4)]
    boot_program = b"\x03" + b"".join(bytes.fromhex(r[1:]) for r in boot_records)
    whole_update = frame([0x01]) + frame([0x02]) + program + frame(query) + frame([0x05])
    return {
        "query_info": bytes([63]) + frame([0x01]),
        "erase": bytes([63]) + frame([0x02]),
        "program": bytes([63]) + program,
        "program_no_records": bytes([63]) + frame([0x03]),
        "query_crc": bytes([63]) + program + frame(query),
        "run_application": bytes([63]) + frame([0x05]),
        "unknown_command": bytes([63]) + frame([0x06]),
        "whole_update_in_hid_reports": bytes([63]) + whole_update,
        "whole_update_byte_at_a_time": bytes([0]) + whole_update,
        "bad_crc_then_request": bytes([63]) + bytes([SOH, 0x01, 0x10, 0x10, 0x21, EOT]) + frame([0x01]),
        "short_query_crc": bytes([63]) + frame([0x04, 0x00]),
        "framed_whole_update": bytes([0x80 | 63]) + bodies(b"\x01", b"\x02", program_body, query, b"\x05"),
        "framed_boot_flash_and_segment": bytes([0x80 | 7]) + bodies(b"\x02", boot_program, query),
        "framed_damaged_record": bytes([0x80 | 63]) + bodies(program_body[:-3] + b"\x00\x00\x00"),
    }


def write(folder, seeds):
    path = HERE / "corpus" / folder
    path.mkdir(parents=True, exist_ok=True)
    for old in path.iterdir():
        old.unlink()
    for name, data in sorted(seeds.items()):
        (path / name).write_bytes(data)
    print(f"{folder}: {len(seeds)} seeds")


if __name__ == "__main__":
    write("decode_chunk", decode_chunk_seeds())
    write("hex_source", hex_source_seeds())
    write("boardsim_request", boardsim_request_seeds())
