// The font files the PDF writer embeds for letters beyond WinAnsi: the build copies them from
// the system's DejaVu package into the page's assets, under "fonts/".
export const FONT_SOURCE_DIR = "/usr/share/fonts/truetype/dejavu";
export const FONT_FILES = { F1: "DejaVuSans.ttf", F2: "DejaVuSans-Bold.ttf", F3: "DejaVuSansMono.ttf" } as const;
