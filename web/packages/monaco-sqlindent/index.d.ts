import type { Engine, Rules, Dialect } from 'sqlindent-web';

export interface RegisterOptions {
  engine: Engine;
  rules?: Rules;
  throughBlankLines?: boolean;
  dialect?: Dialect;
  /** The language to indent (default "sql"). */
  languageId?: string;
}

/** The formatting providers and the typing of every editor; `monaco` is the monaco-editor namespace. */
export declare function register(monaco: typeof import('monaco-editor'), options: RegisterOptions): { dispose(): void };
