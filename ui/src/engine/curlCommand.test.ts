import { describe, expect, it } from "vitest";
import { CurlSyntaxError, parseCurl, splitWords, type ParsedCurl } from "./curlCommand";

describe("words", () => {
  it.each([
    ["line continuations of bash, cmd and PowerShell", "a \\\nb ^\r\nc `\nd", ["a", "b", "c", "d"]],
    ["single quotes are literal", "'a \\n \"b\"' c", ['a \\n "b"', "c"]],
    ["ANSI-C quoting", "$'it\\'s\\n\\t\\q'", ["it's\n\tq"]],
    ["double-quote escapes", '"a\\"b\\\\c\\$d\\x"', ['a"b\\c$d\\x']],
    ["empty quoted word and adjacent parts", "'' a\"b\"'c'", ["", "abc"]],
    ["backslash outside quotes", "a\\ b", ["a b"]],
  ])("%s", (_label, text, words) => {
    expect(splitWords(text)).toEqual(words);
  });

  it.each([
    ["curl 'x", "Unclosed single quote (')."],
    ["curl $'x", "Unclosed $'…' quote."],
    ['curl "x', 'Unclosed double quote (").'],
    ["wget https://x", "The command must start with 'curl'."],
    ["curler https://x", "The command must start with 'curl'."],
    ["curl -sS -H 'A: b'", "No URL found in the curl command."],
  ])("rejects %s", (command, message) => {
    expect(() => parseCurl(command)).toThrow(new CurlSyntaxError(message));
  });
});

describe("parseCurl", () => {
  it.each<[string, string, Partial<ParsedCurl>]>([
    [
      "clustered flags, method upper-cased, one header per name",
      "curl -sS -X post https://h/x -H 'A: 1' -H 'a: 2'",
      { method: "POST", url: "https://h/x", headers: { a: "2" } },
    ],
    [
      "user without colon gives a Basic authorisation with the colon",
      "$ curl.exe -u alice https://h",
      { headers: { Authorization: `Basic ${btoa("alice:")}` }, user: "alice", method: "GET" },
    ],
    ["a user with placeholders is left for filling", "curl -u '{{USER}}:{{PASS}}' https://h", { headers: {}, user: "{{USER}}:{{PASS}}" }],
    [
      "data values joined, @ marks a file except for --data-raw",
      "curl https://h -d a=1 --data-raw @b --data-binary @c.wav",
      { method: "POST", data: "a=1&@b&c.wav", dataKind: "binary", dataFromFile: true },
    ],
    [
      "--json adds its headers unless present",
      "curl https://h -H 'accept: text/event-stream' --json '{}'",
      { dataKind: "json", headers: { accept: "text/event-stream", "Content-Type": "application/json" } },
    ],
    ["--data-urlencode keeps an earlier kind", "curl https://h -d x --data-urlencode y", { dataKind: "raw", data: "x&y" }],
    [
      "values glued to short options and after an equals sign",
      "curl -HAccept:x --header=X-Y:z --request=put https://h",
      { headers: { Accept: "x", "X-Y": "z" }, method: "PUT" },
    ],
    ["-G and -I", "curl -G https://h -d q=1", { method: "GET", get: true }],
    ["HEAD", "curl -I https://h", { method: "HEAD" }],
    ["--url, then later bare words ignored", "curl --url https://a https://b -- https://c", { url: "https://a" }],
    [
      "bearer, agent, referer; a cookie without = is ignored",
      "curl https://h --oauth2-bearer t -A ua -e ref -b cookies.txt",
      { headers: { Authorization: "Bearer t", "User-Agent": "ua", Referer: "ref" } },
    ],
    ["a header without a name is ignored", "curl https://h -H ':x' -H 'novalue'", { headers: {} }],
  ])("%s", (_label, command, expected) => {
    expect(parseCurl(command)).toMatchObject(expected);
  });

  it("reads form fields with file references, type and file name", () => {
    const parsed = parseCurl(
      `curl https://h -F 'file=@{{AUDIO}};type=audio/wav;filename="a b.wav"' -F 'meta={"a":1;"b":2}' ` +
        `-F 'x=1;y=2' -F '=odd' -F flag --form-string 'raw=@not-a-file'`,
    );
    expect(parsed.form).toEqual([
      { name: "file", value: "{{AUDIO}}", isFile: true, type: "audio/wav", filename: "a b.wav" },
      { name: "meta", value: '{"a":1;"b":2}', isFile: false },
      { name: "x", value: "1;y=2", isFile: false },
      { name: "=odd", value: "", isFile: false },
      { name: "flag", value: "", isFile: false },
      { name: "raw", value: "@not-a-file", isFile: false },
    ]);
    expect(parsed.method).toBe("POST");
  });
});
