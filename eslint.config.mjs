// Lint for every TypeScript program: the UI, the phone simulator, the benchmarks.
import js from '@eslint/js';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['**/node_modules/**', '**/dist/**', 'build/**', 'build-*/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.ts', '**/*.tsx'],
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // The protocol and the request logic run unchanged in Node (the phone
    // simulator, tests) and in the web view: no UI framework and no direct
    // use of the web-view seam; the backend comes in as a parameter.
    files: ['ui/src/protocol/**/*.ts', 'ui/src/requests/**/*.ts'],
    // native.ts is the one adapter that wires the protocol to the web view.
    ignores: ['**/*.test.ts', 'ui/src/protocol/native.ts'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { regex: '^preact(/.*)?$', message: 'protocol and requests stay free of the UI framework' },
            { regex: '(^|/)shared/(backend|transport)(\\.ts)?$', message: 'take the backend as a parameter' },
          ],
        },
      ],
    },
  },
);
