// sqlindent's rules in WebAssembly.

export type Rules = 'sql' | 'host';
export type Dialect = 'auto' | 'mysql' | 'db2' | 'postgres' | 'oracle' | 'tsql';

export interface Settings {
  /** "sql" (block structure of the lines above) or "host" (the library's rules: the line above decides). */
  readonly rules: Rules;
  /** The indentation step in columns, 1 to 1000. */
  readonly indent: number;
  /** Columns of a tab, 1 to 1000. */
  readonly tabWidth: number;
  /** White space rebuilt as tabs, then spaces. */
  readonly useTabs: boolean;
  /** Host rules: empty lines do not stop the indentation. */
  readonly throughBlankLines: boolean;
  /** The sql rules' dialect. */
  readonly dialect: Dialect;
}

export interface Step {
  /** Where the white space begins: 1 after a byte order mark on the first line, else 0. */
  start: number;
  /** Length of the line's present leading white space. */
  oldWhite: number;
  /** The leading white space it gets. */
  white: string;
  /** Its width in columns once placed. */
  width: number;
  /** Whether its white space changes. */
  changed: boolean;
}

export type Source = URL | string | Response | ArrayBuffer | ArrayBufferView | WebAssembly.Module;

export declare class Document {
  private constructor();
  getLine: (index: number) => string | null | undefined;
  /** Settings changes apply to every line anew. */
  get settings(): Settings;
  set settings(changes: Partial<Settings>);
  /** Lines from `first` (0-based) on changed, came or went. */
  changed(first: number): void;
  /** Where line `index` goes, its text being `line`, under the lines above as they stand. */
  step(index: number, line?: string): Step;
  /** `line` with its leading white space as placed. */
  place(index: number, line?: string): string;
  /** A character typed into line `index` turned `before` into `line`: the step it moves to at once, or null when it stays. */
  type(index: number, before: string, line: string): Step | null;
  /** Whether a change from `before` to `line` in line `index` is to move it at once. */
  typed(index: number, before: string, line: string): boolean;
  free(): void;
}

export declare class Engine {
  private constructor();
  readonly defaults: Settings;
  /** The defaults with `changes` applied: TypeError for a field of the wrong type, RangeError out of range. */
  settings(changes?: Partial<Settings>): Settings;
  reindent(text: string, settings?: Partial<Settings>): string;
  reindentBytes(bytes: Uint8Array, settings?: Partial<Settings>): Uint8Array;
  indentLine(above: string, line: string, settings?: Partial<Settings>): string;
  document(getLine: (index: number) => string | null | undefined, settings?: Partial<Settings>): Document;
}

/** Loads the module (by default the sqlindent.wasm beside this file). */
export declare function load(source?: Source): Promise<Engine>;
/** The engine's calls through the last load(); they reject when there was none. */
export declare function reindent(text: string, settings?: Partial<Settings>): Promise<string>;
export declare function reindentBytes(bytes: Uint8Array, settings?: Partial<Settings>): Promise<Uint8Array>;
export declare function indentLine(above: string, line: string, settings?: Partial<Settings>): Promise<string>;
