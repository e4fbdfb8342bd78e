import { describe, expect, it } from "vitest";
import { anonymizeHomePaths, redactText, redactValue } from "./redact.ts";
import { KEY_FORMS, KEY_FORM_TWINS } from "./testing/keyForms.ts";

describe("redactText", () => {
  it.each([
    ["Authorization: Bearer abcdefghijklmnop", "Authorization: Bearer [redacted:secret]"],
    ["Authorization: Basic dXNlcjpwYXNzd29yZA==", "Authorization: Basic [redacted:secret]"],
    ["wss://api.example/ai/transcribe/ws?api_key=zk_live_0123456789", "wss://api.example/ai/transcribe/ws?api_key=[redacted:secret]"],
    ["jwt eyJhbGciOi.eyJzdWIiOiIx.sig ok", "jwt [redacted:secret] ok"],
    ["max 4096 tokens", "max 4096 tokens"],
    ["clé sk-ant-abcdefghijklmnopqrstuv ok", "clé [redacted:secret] ok"],
    ["AKIAABCDEFGHIJKLMNOP", "[redacted:secret]"],
    ["ghp_abcdefghijklmnopqrstuvwxyz", "[redacted:secret]"],
    ["API_KEY=hunter2hunter", "API_KEY=[redacted:secret]"],
    ['{"token": "abcd1234"}', '{"token": "[redacted:secret]"}'],
    ["-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----", "[redacted:secret]"],
    ["cat /home/anna/proj/a.txt", "cat ~/proj/a.txt"],
    ["ls /Users/bob", "ls ~"],
    ["type C:\\Users\\Anna\\x.txt", "type ~\\x.txt"],
    ["grep -rn needle src", "grep -rn needle src"],
    // Credentials inside addresses, and provider tokens by their heads.
    ["psql postgres://anna:S3cret-pass@db.local:5432/app", "psql postgres://anna:[redacted:secret]@db.local:5432/app"],
    ["redis://:hunter2@cache:6379/0", "redis://:[redacted:secret]@cache:6379/0"],
    ["/?db=postgres%3A%2F%2Fanna%3APl4nted%40db%3A5432%2Fapp", "/?db=postgres%3A%2F%2Fanna%3A[redacted:secret]%40db%3A5432%2Fapp"],
    ["gsk_abcdefghijklmnopqrstuvwxyz012345", "[redacted:secret]"],
    ["token hf_abcdefghijklmnopqrstuvwxyzABCDEFGH ok", "token [redacted:secret] ok"],
    ["xai-abcdefghijklmnopqrstuvwxyz0123", "[redacted:secret]"],
    ["ya29.a0AfH6SMBabcdefghijklmnop", "[redacted:secret]"],
    ["refresh 1//0gabcdefghijklmnopqrstuvwxyz", "refresh [redacted:secret]"],
    ["EwBwA8l6BAAUabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH==", "[redacted:secret]"],
    ["glpat-abcdefghijklmnopqrst", "[redacted:secret]"],
    // Keys with no known head, named by what precedes them.
    ["curl -H 'x-api-key: 0123456789abcdef' x", "curl -H 'x-api-key: [redacted:secret]' x"],
    ["x-api-key 0123456789abcdef", "x-api-key [redacted:secret]"],
    ["mysql --password hunter2hunter -h db", "mysql --password [redacted:secret] -h db"],
    ["mysql --password='a b c' -h db", "mysql --password='[redacted:secret]' -h db"],
    ["Server=x;Uid=sa;Pwd=hunter2;", "Server=x;Uid=sa;Pwd=[redacted:secret];"],
    ["https://a.blob.core.windows.net/c?sv=2020&sig=abcdEFGH%2Bxyz&se=1", "https://a.blob.core.windows.net/c?sv=2020&sig=[redacted:secret]&se=1"],
    ["Cookie: sid=abc123; theme=dark", "Cookie: [redacted:secret]"],
    ['{"set-cookie": "sid=abc; Path=/"}', '{"set-cookie": "[redacted:secret]"}'],
    ["mot de passe : hunter2", "mot de passe : [redacted:secret]"],
    ["Mot de passe\u00a0: « cheval correct »", "Mot de passe\u00a0: « [redacted:secret] »"],
    // Quoted values go whole, past their blanks and escaped quotes.
    ['password="correct horse battery staple"', 'password="[redacted:secret]"'],
    ['{"secret": "a \\"b\\" c", "n": 1}', '{"secret": "[redacted:secret]", "n": 1}'],
    ['{\\"token\\":\\"abc def ghi\\"}', '{\\"token\\":\\"[redacted:secret]\\"}'],
    ['"authorization": "Bearer [redacted:secret]"', '"authorization": "Bearer [redacted:secret]"'],
    // Home folders in escaped and encoded forms, and the administrator's.
    ['{"cwd":"\\/home\\/anna\\/proj"}', '{"cwd":"~\\/proj"}'],
    ["file=%2Fhome%2Fanna%2Fnotes.txt", "file=~%2Fnotes.txt"],
    ["C%3A%5CUsers%5CAnna%5Cx", "~%5Cx"],
    ['{"p":"C:\\\\Users\\\\Anna\\\\x"}', '{"p":"~\\\\x"}'],
    ["C:/Users/Anna/x", "~/x"],
    ["cat /root/.ssh/config /root", "cat ~/.ssh/config ~"],
    // Databricks, maker and Google client keys; quoted values after a blank; a password with a
    // raw "@"; what an OAuth callback or token request carries; a bare key.
    ["databricks dapi0123456789abcdef0123456789abcdef-2 refusé", "databricks [redacted:secret] refusé"],
    ["clé zk_0123456789abcdef0123456789abcdef", "clé [redacted:secret]"],
    ["client GOCSPX-AbCdEfGhIjKlMnOpQrStUvWx ok", "client [redacted:secret] ok"],
    ["password 'correct horse battery'", "password '[redacted:secret]'"],
    ['token "abc def ghi"', 'token "[redacted:secret]"'],
    ["postgres://anna:p@ss@w0rd@db.local:5432/app", "postgres://anna:[redacted:secret]@db.local:5432/app"],
    [
      "http://127.0.0.1:1455/auth/callback?code=4/0AbCdEfGh&scope=email&state=Xy12z#code=other",
      "http://127.0.0.1:1455/auth/callback?code=[redacted:secret]&scope=email&state=[redacted:secret]#code=[redacted:secret]",
    ],
    ["grant_type=authorization_code&code=abc123&code_verifier=v3rifier-long-text", "grant_type=authorization_code&code=[redacted:secret]&code_verifier=[redacted:secret]"],
    ['{"code_verifier": "v3rifier-long-text"}', '{"code_verifier": "[redacted:secret]"}'],
    ["clé aB3dE5gH7jK9mN1pQ3sT5vW7yZ9bC1dF fin", "clé [redacted:secret] fin"],
    // What must stay as it is: hex in its context, a code or a state in plain words, a URL
    // with a user and no password, words after a key's name that are not quoted.
    ["commit 3f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a3f sur main", "commit 3f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a3f sur main"],
    ["empreinte D41D8CD98F00B204E9800998ECF8427E, uuid 9f1b6c2e-0000-4000-8000-000000000001", "empreinte D41D8CD98F00B204E9800998ECF8427E, uuid 9f1b6c2e-0000-4000-8000-000000000001"],
    ["exit code=1 state=done, le code 42", "exit code=1 state=done, le code 42"],
    ["https://anna@example.com/search?q=code&page=2", "https://anna@example.com/search?q=code&page=2"],
    ["the password is wrong, ConstructorParameterNameResolutionFactory", "the password is wrong, ConstructorParameterNameResolutionFactory"],
    // What must stay as it is.
    ["La commande a réussi : 3 fichiers copiés, rien à signaler.", "La commande a réussi : 3 fichiers copiés, rien à signaler."],
    ["https://example.com:8443/docs/page?id=42#top", "https://example.com:8443/docs/page?id=42#top"],
    ["git clone https://github.com/acme/tool.git", "git clone https://github.com/acme/tool.git"],
    ["design=flat signal=9 pwd", "design=flat signal=9 pwd"],
    ["ls /var/lib/root/x /rootfs /homework", "ls /var/lib/root/x /rootfs /homework"],
    ["--max-tokens 4096", "--max-tokens 4096"],
  ])("%s → %s", (input, expected) => expect(redactText(input)).toBe(expected));

  it("is idempotent over its own marks", () => {
    for (const text of ["postgres://u:pw12@h/db", "postgres://u:p@w@h/db", "/cb?code=abc&state=xyz", "password 'a b c d'", 'password="a b"', "Cookie: a=b; c=d", "--token abcdefgh", "/root/x", "mot de passe : hunter2"]) {
      const once = redactText(text);
      expect(redactText(once)).toBe(once);
    }
  });
});

describe("key forms", () => {
  it.each(KEY_FORMS)("%j loses its secret", (text, secret) => {
    expect(text).toContain(secret);
    const once = redactText(text);
    expect(once).not.toContain(secret);
    expect(once).toContain("[redacted:secret]");
    expect(redactText(once)).toBe(once);
  });

  it.each(KEY_FORM_TWINS)("%j stays as it is", (text) => expect(redactText(text)).toBe(text));

  it("keeps the words after a key block cut short, and the command around a password", () => {
    expect(redactText("curl -u anna:pw12 https://x.example/a")).toBe("curl -u anna:[redacted:secret] https://x.example/a");
    expect(redactText("mysql -u root -pS3cret -h db app")).toBe("mysql -u root -p[redacted:secret] -h db app");
  });
});

describe("anonymizeHomePaths", () => {
  it.each([
    ["/home/anna/proj et /Users/bob/x", "~/proj et ~/x"],
    ["D:\\Users\\Anna\\Desktop", "~\\Desktop"],
    ["/homework/anna", "/homework/anna"],
    ["/home/", "/home/"],
    ["C:\\Program Files\\x", "C:\\Program Files\\x"],
  ])("%s → %s", (input, expected) => expect(anonymizeHomePaths(input)).toBe(expected));
});

describe("redactValue", () => {
  it("redacts every string of a nested value, keys included, and leaves other values alone", () => {
    const value = { "/home/anna/a": [{ title: "clé sk-abcdefghijkl", n: 3, ok: true, none: null }], deep: { deeper: ["postgres://u:pw12@h/db"] } };
    expect(redactValue(value)).toEqual({ "~/a": [{ title: "clé [redacted:secret]", n: 3, ok: true, none: null }], deep: { deeper: ["postgres://u:[redacted:secret]@h/db"] } });
  });

  it("cuts a nesting past its depth instead of walking it", () => {
    let deep: unknown = "sk-abcdefghijkl";
    for (let i = 0; i < 200; i++) deep = [deep];
    expect(JSON.stringify(redactValue(deep))).not.toContain("sk-abc");
  });
});
