// Local files below the application data directory, as URLs the window serves to images.

/** The local-file URL of an absolute path (the host refuses paths outside the application data directory). */
export function localFileUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`
}
