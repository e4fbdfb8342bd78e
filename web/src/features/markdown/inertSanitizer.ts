/** Logged on every sanitizing where the sanitizer would let everything through (no usable DOM). */
export const INERT_SANITIZER_LOG = "[markdown] nettoyeur HTML inactif : HTML montré comme texte";
