"""What the identity tests against peers share: the shared corpora, their documents, a sample of
every script, the production vocabularies, and a failure report that names the first differing
text and position.

The corpora and vocabularies sit beside the repository (../shared/corpora, ../shared/vocab);
VELLUM_CORPORA and VELLUM_VOCAB point elsewhere.
"""

import functools
import importlib.resources
import json
import os
import pathlib

import pytest

SHARED = pathlib.Path(__file__).resolve().parents[2].parent / "shared"  # beside the repository
CORPORA = pathlib.Path(os.environ.get("VELLUM_CORPORA", SHARED / "corpora"))
VOCAB = pathlib.Path(os.environ.get("VELLUM_VOCAB", SHARED / "vocab"))
EOT_LINE = "\n<|endoftext|>\n"
CORPUS_FILES = sorted(path.name for path in CORPORA.glob("*.txt"))


def package_file(package, *parts):
    """A file shipped inside an installed package (the tokenizer files of other families). The
    test is skipped when the package is not installed, and when VELLUM_FAMILIES is "skip" (the
    sanitizer run sets it: these identity checks run in the plain suite)."""
    if os.environ.get("VELLUM_FAMILIES") == "skip":
        pytest.skip("the identity checks of tokenizer families run in the plain suite (VELLUM_FAMILIES=skip)")
    pytest.importorskip(package)
    return importlib.resources.files(package).joinpath(*parts)


def production_tokenizer(name):
    """The tokenizer of a production vocabulary's ranks file, with its pattern and special tokens
    from its descriptor; the test is skipped when the vocabulary is absent."""
    from vellumkit import Tokenizer

    descriptor = VOCAB / f"{name}.json"
    if not descriptor.exists():
        pytest.skip(f"{descriptor} is absent")
    data = json.loads(descriptor.read_text(encoding="utf-8"))
    return Tokenizer.from_tiktoken(VOCAB / data["tiktoken_file"], data["pattern"], data["special_tokens"])


@functools.cache
def corpus_documents(corpus):
    """The documents of a corpus file, without the end-of-text lines between them (each file read
    once per process)."""
    return (CORPORA / corpus).read_text(encoding="utf-8").split(EOT_LINE)


def hf_ids(hf, texts):
    encode = getattr(hf, "encode_batch_fast", hf.encode_batch)  # the same ids, without offsets
    return [encoding.ids for encoding in encode(texts, add_special_tokens=False)]


def assert_same_ids(ours, theirs, peer, labels, tokenizer):
    """Fails naming how many texts differ, the first one and the first differing position in it,
    with a few tokens from there on each side (never the whole id lists)."""
    if ours == theirs:
        return
    assert len(ours) == len(theirs)
    differing = [index for index, (a, b) in enumerate(zip(ours, theirs)) if a != b]
    index = differing[0]
    a, b = ours[index], theirs[index]
    position = next((k for k, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    pieces = lambda ids: [(token_id, tokenizer.id_to_token(token_id)) for token_id in ids[position : position + 4]]  # noqa: E731
    pytest.fail(f"{len(differing)} of {len(ours)} texts differ from {peer}; the first is {labels(index)}, at id "
                f"{position} (ours {len(a)} ids, {peer} {len(b)}): ours {pieces(a)}, {peer} {pieces(b)}", pytrace=False)


document_label = lambda index: f"document {index}"  # noqa: E731


SCRIPTS = {
    "Latin": "Ça va? Größe, ﬁnancial naïveté: Œuvre, İstanbul, ǅemal, ẞ ŉ ǰ.",
    "Greek": "Ἐν ἀρχῇ ἦν ὁ λόγος· ΚΑΛΗΜΈΡΑ κόσμε ς",
    "Cyrillic": "Съешь же ещё этих мягких французских булок, да выпей чаю. Її Ґ",
    "Armenian": "Բարեւ աշխարհ",
    "Georgian": "გამარჯობა მსოფლიო ᲒᲐᲛᲐᲠᲯᲝᲑᲐ",
    "Hebrew": "שָׁלוֹם עוֹלָם",
    "Arabic": "مرحبا بالعالم، ٣٤٥٦ كتاب ﷺ",
    "Persian": "می\u200cخواهم ۱۲۳۴",
    "Syriac": "ܫܠܡܐ",
    "Thaana": "ދިވެހި",
    "N'Ko": "ߒߞߏ ߀߁߂",
    "Devanagari": "नमस्ते दुनिया १२३४",
    "Bengali": "ওহে বিশ্ব ১২৩",
    "Gurmukhi": "ਸਤਿ ਸ੍ਰੀ ਅਕਾਲ",
    "Gujarati": "નમસ્તે",
    "Oriya": "ନମସ୍କାର",
    "Tamil": "வணக்கம் உலகம்",
    "Telugu": "నమస్కారం",
    "Kannada": "ನಮಸ್ಕಾರ",
    "Malayalam": "നമസ്കാരം ലോകം",
    "Sinhala": "ආයුබෝවන්",
    "Thai": "สวัสดีชาวโลก ๑๒๓ เพราะ",
    "Lao": "ສະບາຍດີ",
    "Tibetan": "བཀྲ་ཤིས་བདེ་ལེགས།",
    "Myanmar": "မင်္ဂလာပါ",
    "Khmer": "សួស្តីពិភពលោក",
    "Ethiopic": "ሰላም ለዓለም",
    "Cherokee": "ᎣᏏᏲ ꭰꭱ",
    "Canadian syllabics": "ᐊᐃᓐᖓᐃ",
    "Mongolian": "ᠮᠣᠩᠭᠣᠯ\u180eᠠ",
    "Hangul": "안녕하세요 세계, 토토 데이트 각",
    "Kana": "こんにちは、スーパーカー。ｶﾀｶﾅ ㋿",
    "Han": "你好，世界！東京都 𠀀𪚥 〇",
    "Yi": "ꆈꌠꁱꂷ",
    "Vai": "ꕙꔤ",
    "historic": "ᚠᚢᚦ 𐌰𐌱𐌲 ᚁᚂ 𒀀𒀁 𓀀𓁐 𐤀𐤁",
    "math": "∀x∈ℝ: x²≥0, 𝐀𝐁𝐂 𝔸 ½ ⅓ ∑∫ ≠",
    "emoji": "👍🏽 👨\u200d👩\u200d👧\u200d👦 🇯🇵🇫🇷 ❤️ 🏳️\u200d🌈 #️⃣",
    "combining": "e\u0301 a\u0308\u0304 Z\u0351\u0300\u0353\u035b \u0301",
    "digits": "0123456789 1234567 ０１２ ٠١٢ ߀߁ 𝟘𝟙 ①② Ⅻ",
    "whitespace": " \t\n\r\n\u00a0\u2003\u3000\u2028\u2029\u200b  \n\n   x \r \u0085",
    "controls": "\x00\x01\x1b[31m\x7f\ufeff\ufffd\U0010fffd\ue000",
    "code": "fn main() { let x = 1_000_000; println!(\"{x:?}\"); } // 'quoted' it's I'LL",
}


def trained_byte_level(folder, text, vocab_size, *, prefix_space=False, special_tokens=()):
    """An HF tokenizers byte-level BPE model trained on `text` (written to folder/corpus.txt):
    the kind of tokenizer.json that GPT-2-style models ship."""
    import tokenizers
    from tokenizers import decoders, models, pre_tokenizers, trainers

    (folder / "corpus.txt").write_text(text, encoding="utf-8")
    trained = tokenizers.Tokenizer(models.BPE())
    trained.pre_tokenizer = pre_tokenizers.ByteLevel(add_prefix_space=prefix_space)
    trained.decoder = decoders.ByteLevel()
    trained.train([str(folder / "corpus.txt")], trainers.BpeTrainer(
        vocab_size=vocab_size, show_progress=False, special_tokens=list(special_tokens),
        initial_alphabet=pre_tokenizers.ByteLevel.alphabet()))
    return trained


def assert_same_offsets_and_streams(ours, hf, texts, trim_offsets=False):
    """Our ids and character offsets equal HF's for every text (all added tokens split out), and a
    decode stream fed the ids one at a time returns what HF's DecodeStream returns, with and
    without special tokens."""
    from tokenizers.decoders import DecodeStream

    for index, text in enumerate(texts):
        theirs = hf.encode(text, add_special_tokens=False)
        ids, offsets = ours.encode_with_offsets(text, allowed_special="all", trim_offsets=trim_offsets)
        assert ids == theirs.ids, f"text {index} ({text[:40]!r}) encodes otherwise"
        wrong = [(token, hf_span, span) for token, hf_span, span in zip(theirs.tokens, theirs.offsets, offsets)
                 if hf_span != span]
        assert not wrong, f"text {index} ({text[:40]!r}): (token, HF's span, ours) {wrong[:3]}"
        for skip in (False, True):
            stream, reference = ours.decode_stream(skip_special_tokens=skip), DecodeStream(skip_special_tokens=skip)
            assert [stream.step(token_id) for token_id in ids] == [reference.step(hf, token_id) for token_id in ids], \
                f"text {index} ({text[:40]!r}) streams otherwise (skip_special_tokens={skip})"
