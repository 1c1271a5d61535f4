"""A language server that answers every formatting request with the edits
it is given (a JSON file: {"method": [edits...]}), for the plugin's checks
of what a server answers.  It offers what the plugin needs (range and
on-type formatting, UTF-8 positions) and ignores notifications."""

import json
import sys

ANSWERS = json.load(open(sys.argv[1], encoding="utf-8"))


def read_message(stream):
    length = None
    while True:
        header = stream.readline()
        if not header:
            return None
        header = header.strip()
        if not header:
            break
        name, _, value = header.partition(b":")
        if name.lower() == b"content-length":
            length = int(value)
    return json.loads(stream.read(length))


def send(stream, message):
    body = json.dumps(message).encode()
    stream.write(b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
    stream.flush()


def main():
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    while (message := read_message(stdin)) is not None:
        if "id" not in message or "method" not in message:
            continue
        method = message["method"]
        if method == "initialize":
            result = {"capabilities": {
                "positionEncoding": "utf-8", "documentRangeFormattingProvider": True,
                "documentOnTypeFormattingProvider": {"firstTriggerCharacter": "\n",
                                                     "moreTriggerCharacter": ["d"]}}}
        else:
            result = ANSWERS.get(method.removeprefix("textDocument/"))
        send(stdout, {"jsonrpc": "2.0", "id": message["id"], "result": result})


main()
