// PDF objects, form fields and form filling.
export async function formFieldsSection(_bytes: Uint8Array): Promise<string> {
  return "";
}
