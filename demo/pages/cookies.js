// A cookie the page sets by script, kept for a year: the program must still send it after a restart.
if (!document.cookie.split('; ').some((c) => c.startsWith('demo_script='))) {
  document.cookie = 'demo_script=' + Date.now() + '; max-age=31536000; path=/; secure; samesite=lax';
}
