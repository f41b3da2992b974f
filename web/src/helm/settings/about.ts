// The program's version and support address, shown in the settings.

export const SUPPORT_EMAIL: string = import.meta.env.VITE_PELTO_SUPPORT_EMAIL || "support@pelto.app";
export const VERSION = "v0.1.0";
