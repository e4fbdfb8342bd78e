// A virtual X display with openbox for the windowed tests, and the small X tools they drive it with.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';

/** Whether a program is on the PATH. */
export const haveTool = (tool: string): boolean => {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};

/** Polls `probe` every 100 ms until it gives a value; the error names what was awaited and `context()`. */
export async function until<T>(what: string, probe: () => T | undefined | '' | false, ms = 30_000, context: () => string = () => ''): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = probe();
    if (v !== undefined && v !== '' && v !== false) return v as T;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}\n${context()}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export interface XDisplay {
  /** The environment of a program shown on this display. */
  env(): Record<string, string>;
  /** Runs an X tool and gives its trimmed output; throws when it fails. */
  x(tool: string, args: string[]): string;
  /** The same, giving '' when it fails. */
  xTry(tool: string, args: string[]): string;
  /** Starts Xvfb on a free display (it writes the number it took), then openbox. */
  start(): Promise<void>;
  stop(): void;
}

export function xDisplay(context: () => string = () => ''): XDisplay {
  let display = '';
  const procs: ChildProcess[] = [];
  const env = () => ({ ...(process.env as Record<string, string>), DISPLAY: display });
  const x = (tool: string, args: string[]) => execFileSync(tool, args, { env: env(), encoding: 'utf8', timeout: 10_000 }).trim();
  return {
    env,
    x,
    xTry: (tool, args) => {
      try {
        return x(tool, args);
      } catch {
        return '';
      }
    },
    async start() {
      const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
      procs.push(xvfb);
      let out = '';
      xvfb.stdout!.on('data', (d) => (out += d.toString()));
      display = ':' + (await until('the display number', () => (out.includes('\n') ? out.trim() : undefined), 15_000, context));
      procs.push(spawn('openbox', [], { env: env(), stdio: 'ignore' }));
    },
    stop() {
      for (const p of procs.reverse()) p.kill('SIGTERM');
    },
  };
}
