"""The documents of a text file, split by a plain reading of the whole file: each document's bytes
and the file offset it starts at. The tests hold the native reader, which reads block by block,
to it."""

import re


def reference_text_documents(path, eot_token):
    data = path.read_bytes()
    token = re.escape(eot_token.encode())
    head = re.compile(token + rb"\r?\n")  # an end-of-text line right at a document's start
    separator = re.compile(rb"\n" + token + rb"\r?\n")  # with "\r\n" before it, the "\r" too
    position, at_start = 0, True
    while True:
        if at_start:
            found = head.match(data, position)
            if found:  # an empty document: passed over
                position = found.end()
                continue
            at_start = False
        found = separator.search(data, position)
        if found is None:
            if position < len(data):
                yield data[position:], position
            return
        end = found.start() - (found.start() > position and data[found.start() - 1 : found.start()] == b"\r")
        if end > position:
            yield data[position:end], position
        position, at_start = found.end(), True
