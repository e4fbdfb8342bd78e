// A reload the page asks for itself leaves this session mark, so the next boot tells it from a
// spontaneous one; the settings screen writes it, the boot reads it.
export const RELOAD_INTENT_KEY = "zentrova.reloadIntent";
