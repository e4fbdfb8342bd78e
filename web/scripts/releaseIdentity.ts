// Writes /release-identity.frontend.json into the built page: the identity record of this build.
import type { Plugin } from "vite";

export interface ReleaseIdentity {
  version: string;
  git_sha: string;
  flavor: string;
  internal_build: boolean;
  slot: string;
  worktree_name: string;
  app_repo_root: string;
}

export function releaseIdentity(env: Record<string, string | undefined> = process.env): ReleaseIdentity {
  return {
    version: env.ZV_VERSION || "1.0.663",
    git_sha: env.ZV_GIT_SHA || "9ba77777f",
    flavor: env.ZV_FLAVOR || "public",
    internal_build: env.ZV_INTERNAL_BUILD === "1" || env.ZV_INTERNAL_BUILD === "true",
    slot: env.ZV_SLOT ?? "",
    worktree_name: env.ZV_WORKTREE_NAME ?? "",
    app_repo_root: env.ZV_APP_REPO_ROOT ?? "",
  };
}

export function releaseIdentityPlugin(): Plugin {
  return {
    name: "zv-release-identity",
    apply: "build",
    generateBundle() {
      this.emitFile({
        type: "asset",
        fileName: "release-identity.frontend.json",
        source: JSON.stringify(releaseIdentity()),
      });
    },
  };
}
