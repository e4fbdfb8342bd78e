// The words of a shell command line, as the build guard and the shell resource guard read it:
// simple commands split at the control operators, and the word each one really runs.
import { baseName } from "$features/project-context";

export interface ShellWord {
  text: string;
  quoted: boolean;
}

const SEPARATORS = new Set(["|", "&", ";", "(", ")"]);
const BLANKS = new Set([" ", "\t", "\n", "\r"]);

/** Splits at "|", "&", ";" (doubled ones count once) and parentheses, and at line breaks when asked; blanks end a word. */
export function splitShellCommands(line: string, breakAtNewlines = false): ShellWord[][] {
  const commands: ShellWord[][] = [];
  let words: ShellWord[] = [];
  let text = "";
  let quoted = false;
  let inWord = false;
  const endWord = () => {
    if (inWord) words.push({ text, quoted });
    text = "";
    quoted = false;
    inWord = false;
  };
  const endCommand = () => {
    endWord();
    if (words.length) commands.push(words);
    words = [];
  };
  for (let i = 0; i < line.length; i++) {
    const c = line[i]!;
    if (c === "'") {
      const close = line.indexOf("'", i + 1);
      const end = close < 0 ? line.length : close;
      text += line.slice(i + 1, end);
      quoted = true;
      inWord = true;
      i = end;
    } else if (c === '"') {
      quoted = true;
      inWord = true;
      for (i++; i < line.length && line[i] !== '"'; i++) {
        if (line[i] === "\\" && i + 1 < line.length) i++;
        text += line[i];
      }
    } else if (c === "\\" && i + 1 < line.length) {
      text += line[++i];
      inWord = true;
    } else if (SEPARATORS.has(c) || (breakAtNewlines && c === "\n")) endCommand();
    else if (BLANKS.has(c)) endWord();
    else {
      text += c;
      inWord = true;
    }
  }
  endCommand();
  return commands;
}

const WRAPPERS = new Set(["env", "sudo", "doas", "nice", "nohup", "time", "command", "exec", "stdbuf", "setsid", "xargs"]);
const ASSIGNMENT = /^[A-Za-z_][A-Za-z0-9_]*=/;

/** The command word and its arguments, past assignments and wrappers; null when quoted or absent. */
export function findCommandWord(words: readonly ShellWord[]): ShellWord[] | null {
  let i = 0;
  while (i < words.length && !words[i]!.quoted && ASSIGNMENT.test(words[i]!.text)) i++;
  while (i < words.length && !words[i]!.quoted && WRAPPERS.has(baseName(words[i]!.text).toLowerCase())) {
    i++;
    while (i < words.length && !words[i]!.quoted && words[i]!.text.startsWith("-")) i++;
  }
  if (i >= words.length || words[i]!.quoted) return null;
  return words.slice(i);
}
