// Test kit: the back end's IPC as a fetch function, answering lone calls and batches the way
// the shell does (200 with the JSON result, 400 with the error text; a batch with one outcome
// per call). Every request is recorded.
export type IpcHandler = (args: any) => unknown;

export interface IpcRequest {
  cmd: string;
  body: unknown;
  contentType: string;
}

export interface FakeIpcServer {
  requests: IpcRequest[];
  fetch: typeof fetch;
  /** The commands of each batch request, in order; a lone call is a batch of itself. */
  rounds(): string[][];
}

type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown };

export function fakeIpcServer(handlers: Record<string, IpcHandler>, base = "/ipc/"): FakeIpcServer {
  const requests: IpcRequest[] = [];
  const answer = async (cmd: string, args: unknown): Promise<Outcome> => {
    const handler = handlers[cmd];
    if (!handler) return { ok: false, error: `Command ${cmd} not found` };
    try {
      return { ok: true, value: (await handler(args)) ?? null };
    } catch (error) {
      return { ok: false, error };
    }
  };
  const fetchImpl = async (url: string, init: RequestInit): Promise<Response> => {
    const cmd = decodeURIComponent(url.slice(base.length));
    const contentType = (init.headers as Record<string, string>)["Content-Type"] ?? "";
    const body = init.body instanceof Uint8Array ? init.body : JSON.parse(String(init.body));
    requests.push({ cmd, body, contentType });
    if (cmd === "__batch") {
      const calls = body as Array<{ cmd: string; args: unknown }>;
      const outcomes = await Promise.all(calls.map((c) => answer(c.cmd, c.args)));
      return new Response(JSON.stringify(outcomes), { status: 200 });
    }
    const outcome = await answer(cmd, body);
    return outcome.ok
      ? new Response(JSON.stringify(outcome.value), { status: 200 })
      : new Response(JSON.stringify(outcome.error), { status: 400 });
  };
  return {
    requests,
    fetch: fetchImpl as unknown as typeof fetch,
    rounds: () => requests.map((r) => (r.cmd === "__batch" ? (r.body as Array<{ cmd: string }>).map((c) => c.cmd) : [r.cmd])),
  };
}
