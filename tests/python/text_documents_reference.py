"""The documents of a text file, split by a plain reading of the format, block by block: each
document's bytes and the file offset it starts at. The tests hold the native reader to it."""


def reference_text_documents(path, eot_token, block_bytes):
    separator = f"\n{eot_token}\n".encode()
    head = f"{eot_token}\n".encode()  # an end-of-text line right at a document's start
    overlap = len(separator) - 1
    # The bytes read since the last document was given out, joined only when a separator has come
    # (or the file ends), so that a long document costs one join, not one per block read.
    chunks: list[bytes] = []
    tail = b""  # their last `overlap` bytes, where a separator may begin
    consumed = 0  # bytes of the file before chunks[0]
    at_start = True  # the first chunk starts a line that begins a document
    with open(path, "rb") as file:
        while True:
            block = file.read(block_bytes)
            found = separator in tail + block[:overlap] or separator in block  # no copy of the block
            tail = (tail + block[-overlap:])[-overlap:]
            chunks.append(block)
            if block and not found and not at_start:
                continue
            pending = b"".join(chunks)
            start = 0
            while True:
                if at_start:
                    if len(pending) - start < len(head) and block:
                        break  # too little read to tell
                    if pending.startswith(head, start):  # an empty document: passed over
                        start += len(head)
                        continue
                    at_start = False
                end = pending.find(separator, start)
                if end < 0:
                    break
                if end > start:
                    yield pending[start:end], consumed + start
                start = end + len(separator)
                at_start = True
            chunks = [pending[start:]]
            consumed += start
            tail = chunks[0][-overlap:]
            if not block:
                break
    if chunks[0]:
        yield chunks[0], consumed
