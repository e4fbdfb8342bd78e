// Key forms that each hid a credential: the secret must go, the text around it stays readable.
export const KEY_FORMS: ReadonlyArray<[string, string]> = [
  ["-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC+/xyz\nBKcwggSjAgEAAoIBAQC7/+abc", "BKcwggSjAgEAAoIBAQC7"],
  ['{"pem":"-----BEGIN EC PRIVATE KEY-----\\nMHcCAQEEIIrYSSNQFaA2Hwf1duRSxKtLYX5CB04fSeQ6tF1aY/PuoAoGCCqGSM49"}', "MHcCAQEEIIrYSSNQFaA2Hwf1"],
  ["-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0abcdEFGHijkl+/Q\n=abcd\n-----END PGP PRIVATE KEY BLOCK-----", "lQOYBF0abcdEFGHijkl"],
  ["https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=fe5f80f77d5fa3beca038a248ff027d0445342fe2855ddc963176630326f1024&X-Amz-Date=1", "fe5f80f77d5fa3be"],
  ["https://b.s3.amazonaws.com/k?X-Amz-Security-Token=IQoJb3JpZ2luX2VjEJr%2F%2F%2FwEaCXVzLWVhc3QtMSJH&x=1", "IQoJb3JpZ2luX2VjEJr"],
  ["https://x.example/api?auth=s3cr3tvalue&page=2", "s3cr3tvalue"],
  ["https://x.example/api?user=bob&pass=hunter2x&page=2", "hunter2x"],
  ["POST https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX failed", "XXXXXXXXXXXXXXXXXXXXXXXX"],
  ['{"passphrase": "correct horse"}', "correct horse"],
  ['{"credentials": "abcd1234efgh"}', "abcd1234efgh"],
  ['{"client_assertion": "eyJhbGciOiJSUzI1NiJ9"}', "eyJhbGciOiJSUzI1NiJ9"],
  ["//registry.npmjs.org/:_authToken npm_abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz0123456789"],
  ["webhook secret whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw ok", "MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw"],
  ["curl -s -u anna:hunter2pw https://x", "hunter2pw"],
  ["curl --user=anna:'p w' https://x", "p w"],
  ["curl -u 'anna:deux mots' https://x", "deux mots"],
  ["mysql -u root -phunter2pw db", "hunter2pw"],
  ["mysqldump -h db -p'deux mots' app", "deux mots"],
  ["sshpass -p hunter2pw ssh host", "hunter2pw"],
  ["sshpass -phunter2pw ssh host", "hunter2pw"],
  ["AKIAIOSFODNN7EXAMPLE wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"],
  ["aws configure set AKIAIOSFODNN7EXAMPLE --secret wJalrXUtnFEMI+K7MDENG+bPxRfiCYEXAMPLEKEY", "bPxRfiCYEXAMPLEKEY"],
];
// Their neighbours that are no secret.
export const KEY_FORM_TWINS: readonly string[] = [
  "tokens: 12345 used",
  '{"prompt_tokens": 1200, "max_keys": 50, "auth": true}',
  "sort -u notes.txt; git add -u; mysql -u root -p db",
  "https://hooks.example.com/services/status",
  "le test pass 3 fois, passphrase oubliée",
];
