import type { Extension } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import type { Engine, Rules, Dialect } from 'sqlindent-web';

export interface SqlIndentOptions {
  rules?: Rules;
  throughBlankLines?: boolean;
  dialect?: Dialect;
  /** The key of the re-indent command (default "Shift-Alt-f"). */
  reindentKey?: string;
}

/** sqlindent's indentation; the step from indentUnit, the tab width from tabSize. */
export declare function sqlIndent(engine: Engine, options?: SqlIndentOptions): Extension;
/** Re-indents the document as sqlindent does. */
export declare function reindentDocument(view: EditorView): boolean;
