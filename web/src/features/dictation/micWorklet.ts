// The page producer's audio-thread code: 48 kHz input taken every third sample to 16 kHz, 320 ms
// chunks transferred to the page, and a level about 30 times a second. Loaded from a blob address.
export const RING_CAPTURE_NODE = "ring-capture";

export const RING_CAPTURE_SOURCE = `
class RingCaptureProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.step = sampleRate / 16000;
    this.chunk = 5120;
    this.acc = new Int16Array(this.chunk * 2);
    this.fill = 0;
    this.capturing = false;
    this.sumSq = 0;
    this.count = 0;
    this.port.onmessage = (e) => {
      if (e.data === "start") {
        this.capturing = true;
      } else if (e.data === "stop") {
        this.capturing = false;
        this.port.postMessage({ type: "level", value: 0 });
        const rest = this.acc.slice(0, this.fill);
        this.fill = 0;
        this.port.postMessage({ type: "pcm", buffer: rest.buffer }, [rest.buffer]);
        this.port.postMessage({ type: "tail-done" });
      }
    };
  }
  process(inputs) {
    const input = inputs[0] && inputs[0][0];
    if (!this.capturing || !input) return true;
    for (let i = 0; i < input.length; i += this.step) {
      let x = input[Math.floor(i)];
      x = x < -1 ? -1 : x > 1 ? 1 : x;
      this.acc[this.fill++] = x < 0 ? x * 32768 : x * 32767;
      if (this.fill >= this.chunk) {
        const out = this.acc.slice(0, this.chunk);
        this.acc.copyWithin(0, this.chunk, this.fill);
        this.fill -= this.chunk;
        this.port.postMessage({ type: "pcm", buffer: out.buffer }, [out.buffer]);
      }
    }
    for (let i = 0; i < input.length; i++) this.sumSq += input[i] * input[i];
    this.count += input.length;
    if (this.count >= 1600) {
      this.port.postMessage({ type: "level", value: Math.sqrt(this.sumSq / this.count) });
      this.sumSq = 0;
      this.count = 0;
    }
    return true;
  }
}
registerProcessor("${"ring-capture"}", RingCaptureProcessor);
`;
