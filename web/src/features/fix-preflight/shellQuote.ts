/** A value in single quotes for bash, each inner quote written '\''. */
export const shellQuote = (value: string): string => `'${value.replace(/'/g, "'\\''")}'`;
