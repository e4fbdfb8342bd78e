// The token estimate of the document and data texts: 3.5 characters per token, rounded up.
export const estimateTokens = (chars: number): number => Math.ceil(chars / 3.5);
