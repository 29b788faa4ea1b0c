"""Dataset encoding on a Dask cluster writes the files of one machine, byte for byte, also when a
worker dies mid-run or a stopped run is resumed."""

import json
import logging
import os

import numpy as np
import pytest

distributed = pytest.importorskip("distributed", reason="Dask is not installed (pip install vellumkit[dask])")


from dataset_files import EOT, random_documents, small_tokenizer, write_inputs  # noqa: E402
from vellumkit import FileError  # noqa: E402
from vellumkit._datasets.documents import BadInput  # noqa: E402
from vellumkit.distributed import encode_dataset  # noqa: E402
from worker_faults import KillOnce  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=logging.CRITICAL
    ) as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def tokenizer():
    return small_tokenizer()


@pytest.fixture()
def inputs(tmp_path):
    """Four files: .txt, JSON lines, gzipped JSON lines, and one with a line that is not JSON."""
    write_inputs(tmp_path / "in", random_documents(5, 120))
    lines = [json.dumps({"text": doc}) for doc in random_documents(6, 30)]
    lines[7] = "{not json}        "  # as long as the mended lines of the resume test
    (tmp_path / "in" / "d.jsonl").write_text("\n".join(lines) + "\n", encoding="utf-8")
    return tmp_path / "in"


def everything(outdir):
    return {path.name: path.read_bytes() for path in sorted(outdir.iterdir())}


@pytest.mark.parametrize(("shard_tokens", "eot"), [(400, EOT), (10**9, None), (1, EOT)])
def test_the_cluster_writes_the_files_of_one_machine(client, tokenizer, inputs, tmp_path, shard_tokens, eot):
    local = tokenizer.encode_dataset(inputs, tmp_path / "local", shard_tokens=shard_tokens, eot=eot, skip_bad=True)
    manifest = encode_dataset(client, inputs, tokenizer, tmp_path / "cluster", shard_tokens=shard_tokens, eot=eot,
                              skip_bad=True, threads_per_task=1)
    assert manifest == local and local["skipped"] == 1
    assert everything(tmp_path / "cluster") == everything(tmp_path / "local")
    # A finished dataset is given back as it is when resumed with the same settings.
    again = encode_dataset(client, inputs, tokenizer, tmp_path / "cluster", shard_tokens=shard_tokens, eot=eot,
                           skip_bad=True, resume=True)
    assert again == manifest


@pytest.mark.parametrize("kind", ["vellumkit-encode-part", "vellumkit-write-shard"])
def test_a_worker_killed_mid_run_changes_no_byte(client, tokenizer, inputs, tmp_path, kind):
    marker = tmp_path / "killed"
    client.register_plugin(KillOnce(marker, kind))
    try:
        encode_dataset(client, inputs, tokenizer, tmp_path / "cluster", shard_tokens=300, skip_bad=True)
    finally:
        client.unregister_worker_plugin(KillOnce.name)
        client.wait_for_workers(2)
    assert marker.exists()
    tokenizer.encode_dataset(inputs, tmp_path / "local", shard_tokens=300, skip_bad=True)
    assert everything(tmp_path / "cluster") == everything(tmp_path / "local")


def test_a_failed_run_names_the_line_and_resumes_with_its_finished_parts(client, tokenizer, inputs, tmp_path):
    out = tmp_path / "cluster"
    with pytest.raises(BadInput, match=r"d\.jsonl:8: not JSON"):
        encode_dataset(client, inputs, tokenizer, out, shard_tokens=300, threads_per_task=1)
    assert not (out / "manifest.json").exists() and not list(out.glob("shard_*"))
    with pytest.raises(FileError, match="resume=True"):
        encode_dataset(client, inputs, tokenizer, out, shard_tokens=300)
    with pytest.raises(FileError, match="vellumkit.distributed.encode_dataset"):
        tokenizer.encode_dataset(inputs, out, shard_tokens=300, resume=True)
    # Mend the line (same size: the inputs' sizes are part of the settings) and resume.
    bad = inputs / "d.jsonl"
    bad.write_bytes(bad.read_bytes().replace(b"{not json}        ", b'{"a": 1}          '))
    with pytest.raises(BadInput, match="no string field 'text'"):
        encode_dataset(client, inputs, tokenizer, out, shard_tokens=300, resume=True)
    bad.write_bytes(bad.read_bytes().replace(b'{"a": 1}          ', b'{"text": "mended"}'))
    # A part finished before the failure is not encoded again: marked, it shows in the shards.
    finished = sorted(out.glob("unfinished_parts/part_*.json"))
    assert finished
    part = finished[0].with_name(finished[0].name.replace(".json", ".npy"))
    ids = np.load(part)
    ids[0] = 7 if ids[0] != 7 else 8
    with open(part, "r+b") as file:  # the same header, one id changed
        file.seek(-ids.nbytes, os.SEEK_END)
        file.write(ids.tobytes())
    manifest = encode_dataset(client, inputs, tokenizer, out, shard_tokens=300, resume=True)
    local = tokenizer.encode_dataset(inputs, tmp_path / "local", shard_tokens=300)
    assert manifest == local and not (out / "unfinished_parts").exists()
    got = np.concatenate([np.load(out / shard["path"]) for shard in manifest["shards"]])
    want = np.concatenate([np.load(tmp_path / "local" / shard["path"]) for shard in local["shards"]])
    changed = np.flatnonzero(got != want)
    assert len(changed) == 1 and got[changed[0]] == ids[0]
