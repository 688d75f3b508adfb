// Native dialogs. A path the user picks may be read and written for the rest of the run.
import { invoke } from './bridge'

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  multiple?: boolean
  directory?: boolean
  /** With `directory`: everything below the picked directory joins the file scope, not only its entries. */
  recursive?: boolean
  filters?: DialogFilter[]
  defaultPath?: string
}

export interface SaveDialogOptions {
  title?: string
  filters?: DialogFilter[]
  /** A file name, or a path whose directory the dialog starts in. */
  defaultPath?: string
}

export interface MessageDialogOptions {
  title?: string
  kind?: 'info' | 'warning' | 'error'
  okLabel?: string
}

/** The picked path, the picked paths with `multiple`, or null when the dialog was cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>
export function open(options?: OpenDialogOptions): Promise<string | null>
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('dialog.open', { ...options })
}

/** The chosen path, or null when the dialog was cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('dialog.save', { ...options })
}

export function message(text: string, options: MessageDialogOptions = {}): Promise<void> {
  return invoke('dialog.message', { message: text, ...options })
}
