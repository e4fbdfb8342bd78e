// What the first call to the model loads.
export { streamChat } from "./streamChat";
export { sendChatMessage } from "./requestBuilder";
